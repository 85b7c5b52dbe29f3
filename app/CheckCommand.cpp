#include "app/CheckCommand.h"

#include "app/CommandLineTexts.h"
#include "app/options/GameFolder.h"
#include "app/options/StartOptions.h"
#include "datacheck/HeadlessCheck.h"
#include "platform/FileServices.h"
#include "platform/Rnd.h"
#include "platform/TerminalText.h"

#include <QCoreApplication>
#include <QTranslator>

#include <cerrno>
#include <chrono>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <optional>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

// The texts of the command line, translated under zh_* locales.
struct Texts {
    Q_DECLARE_TR_FUNCTIONS(CheckCommand)
};

volatile std::sig_atomic_t g_stopSignal = 0;

void requestStop(int signal) {
    g_stopSignal = signal;
}

// SIGINT and SIGTERM stop the scan at its next file instead of ending the process, so the
// entries found so far are still printed. Reads and writes restart after the handler. A signal
// that was ignored when the program started (nohup, a shell's background job) stays ignored,
// as the shell that started it expects.
void catchStopSignals() {
    for (const int signal : {SIGINT, SIGTERM}) {
        struct sigaction current {};
        if (::sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN)
            continue;
        struct sigaction action {};
        action.sa_handler = requestStop;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        ::sigaction(signal, &action, nullptr);
    }
}

void write(FILE* stream, QByteArrayView bytes) {
    std::fwrite(bytes.data(), 1, std::size_t(bytes.size()), stream);
    std::fflush(stream);
}

int terminalColumns(int fd) {
    struct winsize size {};
    if (::ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        return size.ws_col;
    return 80;
}

// The folder's path for the JSON: the kernel's own name for the descriptor, else the path as
// given, made absolute where the current folder's path can be had.
QByteArray folderPath(int fd, const QByteArray& given) {
    QByteArray target(4096, '\0');
    const QByteArray link = "/proc/self/fd/" + QByteArray::number(fd);
    const ssize_t length = ::readlink(link.constData(), target.data(), std::size_t(target.size()));
    if (length > 0 && length < target.size() && target.startsWith('/')) {
        target.truncate(length);
        return target;
    }
    if (given.startsWith('/'))
        return given;
    QByteArray current(4096, '\0');
    if (::getcwd(current.data(), std::size_t(current.size())) == nullptr)
        return given.isEmpty() ? QByteArray(".") : given;
    current.truncate(qsizetype(std::strlen(current.constData())));
    if (given.isEmpty() || given == ".")
        return current;
    return current + (current.endsWith('/') ? "" : "/") + given;
}

std::int64_t monotonicMs() {
    return std::int64_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now().time_since_epoch())
                            .count());
}

} // namespace

int runCheckCommand(const StartOptions& options, const OutputCharset& charset) {
    catchStopSignals();
    Randomize(secondsSinceMidnight());

    const QByteArray shownFolder = options.folder.isEmpty() ? QByteArray(".") : options.folder;
    int error = 0;
    // As the kernel finds the path, as cd -P does: "other/lnk/.." is where lnk leads, and the
    // scan looks everything up through the descriptor, never through the path's text again.
    const int fd = openFolder(options.folder.isEmpty() ? QByteArray(".") : options.folder, &error);
    if (fd < 0) {
        write(stderr, charset.encode(Texts::tr("R8Ired: cannot check %1: %2")
                                         .arg(quotedArgument(shownFolder, charset),
                                              folderFailureReason(error)) +
                                     u'\n'));
        return kCheckFailed;
    }
    // Neither kaplet.cfg nor any data file or data folder: a mistyped path must not pass as a
    // game whose files are all intact. A folder that cannot be listed is left to the scan,
    // which reports it.
    if (holdsGameFilesIn(fd) == false) {
        ::close(fd);
        write(stderr,
              charset.encode(Texts::tr("%1: not a game folder (no kaplet.cfg and no data files).")
                                 .arg(terminalName(shownFolder, charset)) +
                             u'\n'));
        return kCheckFailed;
    }

    HeadlessConsole console;
    // Entries reach a terminal as they are found; into a file or a pipe they go through
    // stdio's buffer. Standard error's lines are flushed at once.
    const bool outIsTerminal = ::isatty(STDOUT_FILENO) == 1;
    console.out = [outIsTerminal](QByteArrayView bytes) {
        std::fwrite(bytes.data(), 1, std::size_t(bytes.size()), stdout);
        if (outIsTerminal && bytes.endsWith('\n'))
            std::fflush(stdout);
    };
    console.err = [](QByteArrayView bytes) { write(stderr, bytes); };
    console.errIsTerminal = ::isatty(STDERR_FILENO) == 1;
    console.terminalColumns = console.errIsTerminal ? terminalColumns(STDERR_FILENO) : 80;
    console.nowMs = monotonicMs;
    console.stopSignal = [] { return int(g_stopSignal); };
    console.nextRandom = [] { return Rnd(); };
    console.charset = charset;

    const int status = runHeadlessCheck(fd, folderPath(fd, options.folder),
                                        {.save = options.save, .json = options.json}, console);
    ::close(fd);
    // A list cut short by a full disk must not pass for a whole one.
    const bool flushed = std::fflush(stdout) == 0;
    const int reason = errno;
    if (!flushed || std::ferror(stdout)) {
        write(stderr, charset.encode(Texts::tr("R8Ired: cannot write standard output: %1")
                                         .arg(writeFailureReason(flushed ? EIO : reason)) +
                                     u'\n'));
        if (status < 128)
            return kCheckFailed;
    }
    return status;
}

namespace {

// Qt's translations need an application object; a core one needs no display.
char g_programName[] = "R8Ired";
char* g_argv[] = {g_programName, nullptr};
int g_argc = 1;

// The Chinese texts, installed while it lives when the locale asks for Chinese.
class CommandLineLanguage {
public:
    CommandLineLanguage() {
        if (!messagesInChinese())
            return;
        const QByteArrayView qm = chineseTranslation();
        m_installed = m_chinese.load(reinterpret_cast<const uchar*>(qm.data()), int(qm.size())) &&
                      QCoreApplication::installTranslator(&m_chinese);
    }
    ~CommandLineLanguage() {
        if (m_installed)
            QCoreApplication::removeTranslator(&m_chinese);
    }
    CommandLineLanguage(const CommandLineLanguage&) = delete;
    CommandLineLanguage& operator=(const CommandLineLanguage&) = delete;

private:
    QTranslator m_chinese;
    bool m_installed = false;
};

} // namespace

void reportFolderNotEntered(const QByteArray& folder, int error) {
    std::setlocale(LC_ALL, "");
    const OutputCharset charset = OutputCharset::fromLocale();
    std::optional<QCoreApplication> app;
    if (!QCoreApplication::instance())
        app.emplace(g_argc, g_argv);
    const CommandLineLanguage language;
    write(stderr,
          charset.encode(Texts::tr("R8Ired: cannot enter %1: %2")
                             .arg(quotedArgument(folder, charset), folderFailureReason(error)) +
                         u'\n'));
}

int runTerminalCommand(const QList<QByteArray>& args, const std::function<QString()>& versionText) {
    std::setlocale(LC_ALL, "");
    const OutputCharset charset = OutputCharset::fromLocale();
    QCoreApplication app(g_argc, g_argv);
    const CommandLineLanguage language;

    const StartOptions options = parseStartOptions(args, probePath, charset);
    switch (options.action) {
    case StartOptions::Action::Help:
        write(stdout, charset.encode(usageText()));
        return 0;
    case StartOptions::Action::Version:
        write(stdout, charset.encode(versionText()));
        return 0;
    case StartOptions::Action::Fail:
        write(stderr, charset.encode(options.message + u'\n'));
        return 2;
    case StartOptions::Action::Check:
        return runCheckCommand(options, charset);
    case StartOptions::Action::Run:
        break;
    }
    return 2;
}
