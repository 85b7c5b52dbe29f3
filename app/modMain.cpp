#include "app/modMain.h"

#include "app/FormsModule.h"
#include "app/modWinTrust.h"
#include "appinfo/CApp.h"
#include "config/CIniFile.h"
#include "platform/ErrorGuard.h"
#include "platform/FormBuilder.h"
#include "platform/Rnd.h"
#include "platform/WindowServices.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>
#include <QWidget>

#include <cmath>
#include <optional>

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

} // namespace

CIniFile& processIniFile() {
    static CIniFile ini;
    return ini;
}

bool& bUnicode() {
    static bool flag = false;
    return flag;
}

void Main() {
    Randomize(secondsSinceMidnight());
    // The common controls need no initialisation here.
    CApp& app = CApp::instance();
    verifyExecutable(app.EXEPath());

    CIniFile& ini = processIniFile();
    ini.setIniFileName(app.Path() + QStringLiteral("kaplet.cfg"));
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
    QApplication qapp(argc, argv);
    QApplication::setQuitOnLastWindowClosed(true);
    loadChineseTexts(qapp);
    installFontSubstitutes();
    bool started = false;
    guarded([&] {
        Main();
        started = true;
    });
    return started ? qapp.exec() : 1;
}
