#include "app/modMain.h"

#include "app/CheckCommand.h"
#include "app/FolderChooser.h"
#include "app/FormsModule.h"
#include "app/ProgramState.h"
#include "app/modWinTrust.h"
#include "app/options/StartOptions.h"
#include "appinfo/CApp.h"
#include "config/CIniFile.h"
#include "platform/Rnd.h"
#include "platform/widgets/DisplayPlatform.h"
#include "platform/widgets/ErrorGuard.h"
#include "platform/widgets/FormBuilder.h"
#include "platform/widgets/WindowServices.h"
#include "resources/ProgramIcon.h"
#include "update/UpdateCheck.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>
#include <QWidget>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>

#include <unistd.h>

namespace {

// A value that is not a number is a damaged setting: ask again, as for an empty one.
std::optional<bool> storedVariant(const QString& value) {
    bool ok = false;
    double number = value.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(number))
        return std::nullopt;
    return number != 0;
}

void loadChineseTexts(QApplication& app) {
    // A Chinese program's boxes read 是(Y) / 否(N) / 确定, whatever the system language.
    static QTranslator qtbase;
    if (qtbase.load(QStringLiteral("qtbase_zh_CN"),
                    QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        app.installTranslator(&qtbase);
}

// The version shown by --version is the one the main window shows: the executable's own
// version resource. No game folder is entered on this path, so none is bound.
QString programVersion() {
    return CApp(QString(), CApp::runningExecutable()).FileVer();
}

// Makes folder the current folder. Everything after this sees it as the folder the program
// was started in.
bool enterFolder(const QByteArray& folder) {
    if (::chdir(folder.constData()) == 0)
        return true;
    reportFolderNotEntered(folder, errno);
    return false;
}

} // namespace

void Main() {
    Randomize(secondsSinceMidnight());
    // The common controls need no initialisation here.
    const CApp& app = CApp::instance();
    verifyExecutable(app.EXEPath());

    CIniFile& ini = processIniFile();
    ini.setIniFileName(launcherConfigPath(app.Path()));
    QString value = ini.GetIniKey(QStringLiteral("INFO"), QStringLiteral("UNICODE"));

    std::optional<bool> stored = value.isEmpty() ? std::nullopt : storedVariant(value);
    if (stored)
        bUnicode() = *stored;
    else
        bUnicode() = windowServices().askRequired(nullptr, QStringLiteral("是否使用 Unicode 版本?"),
                                                  app.Title());

    QWidget* window = createForm(FormKind::Main, bUnicode() ? Variant::Unicode : Variant::Ansi);
    window->show();
}

int runProgram(int argc, char** argv) {
    QList<QByteArray> args;
    for (int i = 1; i < argc; ++i)
        args.append(QByteArray(argv[i]));
    const StartOptions options = parseStartOptions(args, probePath);
    // Everything but the windows runs in the terminal's language and character set.
    if (options.action != StartOptions::Action::Run)
        return runTerminalCommand(args, [] {
            return QStringLiteral("R8Ired %1\n更新地址: %2\n")
                .arg(programVersion(), updatePageUrl());
        });
    // Before anything else: the configuration, the data folders and the reports are all
    // looked for in the current folder.
    if (!options.folder.isEmpty() && !enterFolder(options.folder))
        return 2;

    // Qt sees none of the command line: it is ours alone, and a folder named like one of Qt's
    // options must not be taken for it. It gets the name the desktop knows the program by,
    // which X11 window managers read from WM_CLASS (a Wayland compositor reads the app_id).
    chooseDisplayPlatform();
    QGuiApplication::setDesktopFileName(QStringLiteral("r8ired"));
    QCoreApplication::setApplicationName(QStringLiteral("r8ired"));
    char name[] = "-name", desktopName[] = "r8ired";
    char* qtArgv[] = {argv[0], name, desktopName, nullptr};
    int qtArgc = 3;
    GuardedApplication qapp(qtArgc, qtArgv);
    installTerminateReport();
    QApplication::setQuitOnLastWindowClosed(true);
    loadChineseTexts(qapp);
    installFontSubstitutes();
    // Every window, message box and the folder chooser carry the program's icon.
    QApplication::setWindowIcon(r8ProgramIcon());
    if (options.chooseFolder) {
        const QByteArray folder = chooseGameFolder();
        if (folder.isEmpty())
            return 0;
        if (!enterFolder(folder))
            return 2;
        rememberGameFolder(folder);
    }
    bool started = false;
    guarded([&] {
        // The folder is final here: every window reads it from CApp from now on.
        CApp::start(CApp::currentFolder());
        Main();
        started = true;
    });
    return started ? qapp.exec() : 1;
}
