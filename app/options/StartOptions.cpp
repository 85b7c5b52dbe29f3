/*
 * Turns the raw argument bytes into one StartOptions value. Every option is read first, and
 * conflicting combinations are judged after the loop, so option order rarely matters. Disk access
 * goes through the injected probe, and probePath is the real one that classifies a path with stat.
 * usageText holds the --help text. parseRememberedFolder and rememberedFolderText read and write
 * the stored folder as the path's bytes plus one newline.
 */
#include "app/options/StartOptions.h"

#include <QCoreApplication>

#include <cerrno>

#include <sys/stat.h>

namespace {

// The texts of the command line, translated under zh_* locales.
struct Texts {
    // Gives tr() the context "StartOptions", under which the translations are looked up.
    Q_DECLARE_TR_FUNCTIONS(StartOptions)
};

// A result with only the action set; folder, flags and message keep their defaults.
StartOptions only(StartOptions::Action action) {
    StartOptions result;
    result.action = action;
    return result;
}

// The message is two lines: the "R8Ired: " prefix with the reason, then the hint pointing to
// --help.
StartOptions failure(const QString& message) {
    StartOptions result;
    result.action = StartOptions::Action::Fail;
    result.message = QStringLiteral("R8Ired: ") + message + u'\n' +
                     Texts::tr("Try 'R8Ired --help' for more information.");
    return result;
}

} // namespace

PathKind probePath(const QByteArray& path) {
    struct stat st {};
    // errno is read right after stat, before any other call can change it.
    if (::stat(path.constData(), &st) != 0) {
        if (errno == ENOENT)
            return PathKind::Missing;
        if (errno == ENOTDIR)
            return PathKind::NotFolder;
        // A parent that may not be entered, a loop, ...: entering the folder tells why.
        return PathKind::Folder;
    }
    // A regular file, device or socket at the path is NotFolder.
    return S_ISDIR(st.st_mode) ? PathKind::Folder : PathKind::NotFolder;
}

StartOptions parseStartOptions(const QList<QByteArray>& args, const PathProbe& probe,
                               const OutputCharset& charset) {
    // An argument echoed in a message is quoted as the check quotes names: an escape sequence
    // in it must not reach the terminal.
    const auto shown = [&charset](const QByteArray& arg) { return quotedArgument(arg, charset); };
    // Flags are only collected here. "--save --check" and "--check --save" give the same result.
    bool choose = false;
    bool check = false;
    bool save = false;
    bool json = false;
    bool optionsEnded = false;
    QList<QByteArray> folders;
    for (const QByteArray& arg : args) {
        // A lone "-" is a name, as in most tools.
        if (optionsEnded || !arg.startsWith('-') || arg == "-") {
            folders.append(arg);
            continue;
        }
        if (arg == "--")
            optionsEnded = true;
        else if (arg == "--help" || arg == "-h")
            return only(StartOptions::Action::Help);
        else if (arg == "--version")
            return only(StartOptions::Action::Version);
        else if (arg == "--choose-folder")
            choose = true;
        else if (arg == "--check")
            check = true;
        else if (arg == "--save")
            save = true;
        else if (arg == "--json")
            json = true;
        else
            return failure(Texts::tr("unknown option %1").arg(shown(arg)));
    }

    // "--save --json" without --check names --save, which is tested first.
    if (!check && (save || json))
        return failure(
            Texts::tr("%1 goes with --check only").arg(QLatin1String(save ? "--save" : "--json")));
    // The check runs without a window: there is no dialog to choose a folder in.
    if (check && choose)
        return failure(Texts::tr("--choose-folder does not go with --check"));
    // Two folder arguments fail here, even when both are the same path.
    if (folders.size() > 1)
        return failure(Texts::tr("one game folder at most, got %1").arg(folders.size()));
    StartOptions result;
    // Without --check the action stays Run, the default.
    if (check) {
        result.action = StartOptions::Action::Check;
        result.save = save;
        result.json = json;
    }
    // chooseFolder is only set when no folder is given. With a FOLDER, --choose-folder has no
    // effect.
    if (folders.isEmpty()) {
        result.chooseFolder = choose;
        return result;
    }
    const QByteArray& folder = folders.first();
    // The kernel ends a path at its first NUL; such an argument cannot reach us from argv, but
    // a caller building the list must not get a shortened path either.
    if (folder.isEmpty() || folder.contains('\0'))
        return failure(Texts::tr("the game folder's name is empty"));
    result.folder = folder;
    // The check opens the folder itself and tells why it cannot, in the words of the
    // system's reason: probing it here first would answer for a path that may change.
    if (check)
        return result;
    // Only Run reaches the probe, so a missing folder fails before any window opens.
    switch (probe(folder)) {
    case PathKind::Missing:
        return failure(Texts::tr("%1: no such folder").arg(shown(folder)));
    case PathKind::NotFolder:
        return failure(Texts::tr("%1 is not a folder").arg(shown(folder)));
    case PathKind::Folder:
        break;
    }
    return result;
}

// The whole text is one tr() string, so a translation replaces it as a unit.
QString usageText() {
    return Texts::tr(
        "Usage: R8Ired [--choose-folder] [--] [FOLDER]\n"
        "       R8Ired --check [--save] [--json] [--] [FOLDER]\n"
        "       R8Ired -h | --help | --version\n"
        "Companion tool of an offline rhythm game: upgrades the launcher's kaplet.cfg, checks the\n"
        "game's *.pak/*.t8n data files and fetches the update notice.\n"
        "\n"
        "  FOLDER           the game folder to work on (default: the current folder)\n"
        "  --choose-folder  without FOLDER, choose the game folder in a dialog first\n"
        "  --check          check the data files without a window (no display needed) and\n"
        "                   print one line per damaged or unreadable file, then 检测完毕\n"
        "                   (or 检测被中断); a summary goes to standard error\n"
        "  --save           with --check: also save the report result*.txt in FOLDER\n"
        "  --json           with --check: print one JSON object (UTF-8) instead of the lines\n"
        "  -h, --help       show this text and exit\n"
        "  --version        show the version and exit\n"
        "  --               end of options: what follows is the folder\n"
        "\n"
        "Output is in the locale's character set (UTF-8 in the C locale). A file name that\n"
        "holds control characters, bidirectional controls or bytes that are no text there is\n"
        "written in the shell's $'...' form (as ls --quoting-style=shell-escape), so a line\n"
        "names exactly one file and can be pasted into a shell.\n"
        "\n"
        "Exit status: 0 when the windows closed (or the dialog was cancelled), 1 after an error\n"
        "report, 2 for a wrong command line or a FOLDER that cannot be entered.\n"
        "With --check:\n"
        "  0    every data file intact (also a game folder that holds none)\n"
        "  1    damaged or unreadable files or folders listed\n"
        "  2    wrong command line; FOLDER missing, not a folder or not to be entered;\n"
        "       FOLDER is no game folder (neither kaplet.cfg nor any data file or data\n"
        "       folder); the report not saved; standard output not written\n"
        "  130  stopped by SIGINT (Ctrl+C)\n"
        "  143  stopped by SIGTERM\n"
        "A SIGINT or SIGTERM that was ignored when the program started (nohup, a background\n"
        "job) stays ignored.\n"
        "\n"
        "Examples:\n"
        "  R8Ired ~/Games/R8                      open the windows on that game folder\n"
        "  R8Ired --check ~/Games/R8; echo $?     0: all intact; 1: files listed\n"
        "  R8Ired --check --save                  check the current folder, save the report\n"
        "  R8Ired --check --json ~/Games/R8 > r.json\n"
        "  R8Ired --check /usr/share/doc          2: not a game folder\n"
        "  Ctrl+C during R8Ired --check           130: the entries so far, then 检测被中断\n"
        "  timeout --preserve-status 60 R8Ired --check\n"
        "                                         143: stopped by SIGTERM after a minute\n");
}

std::optional<QByteArray> parseRememberedFolder(const QByteArray& stored) {
    // A text without its final newline, or longer than kRememberedFolderMax bytes, is refused
    // whole.
    if (stored.size() > kRememberedFolderMax || !stored.endsWith('\n'))
        return std::nullopt;
    const QByteArray path = stored.chopped(1);
    // "/home/a/R8\n" gives "/home/a/R8". "R8\n" (relative) or "/a\n/b\n" (two lines) give nullopt.
    if (!path.startsWith('/') || path.contains('\n') || path.contains('\0'))
        return std::nullopt;
    return path;
}

// Reads back through parseRememberedFolder only for an absolute folder without newline or NUL
// bytes whose text fits in kRememberedFolderMax.
QByteArray rememberedFolderText(const QByteArray& folder) {
    return folder + '\n';
}
