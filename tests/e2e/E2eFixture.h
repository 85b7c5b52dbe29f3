#pragma once

#include "tests/e2e/AppRun.h"
#include "tests/e2e/XSession.h"

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <memory>
#include <optional>

// What tells the two variants apart on screen: window names, as xdotool regexes.
struct VariantInfo {
    const char* name;
    bool unicode;
    QString mainWindow;
    QString checkWindow;
    QString updateWindow;
};
const VariantInfo& ansiVariant();
const VariantInfo& unicodeVariant();

// The window a window is transient for (WM_TRANSIENT_FOR), as xdotool names windows.
QString transientFor(const QString& id);

// Every message box of the program is titled with its name.
inline const QString kBoxName = QStringLiteral("^R8Ired$");

// Files in the INI format as the launcher keeps them.
QByteArray utf16File(const QString& text);
// kaplet.cfg as the program leaves it after a start in the variant.
QByteArray variantConfig(bool unicode);
QString decodeIni(const QByteArray& bytes);
std::optional<QString> iniValue(const QString& text, const QString& section, const QString& key);

// A game folder, a home folder and the program started in them. Skips the test when no
// display can be had.
class E2eTest : public ::testing::Test {
protected:
    void SetUp() override;

    // A game folder whose path holds spaces and Chinese characters.
    void useChineseFolder();
    QString folder() const { return m_game->path(); }
    QString home() const { return m_home.path(); }
    QString file(const QString& name) const { return m_game->filePath(name); }
    void write(const QString& name, const QByteArray& bytes) const;
    QByteArray read(const QString& name) const;
    // count intact data files "a00000.pak"…, each a link to one file with a long directory kept
    // in a subfolder no scan enters: a scan over them lasts seconds and they take no room.
    void writeSlowIntactFiles(int count) const;

    AppRun& start(const QString& binDir = QString());
    // Starts the built program in workingFolder with a command line.
    AppRun& startWith(const QStringList& args, const QString& workingFolder);
    AppRun& app() { return *m_app; }
    // Starts with the variant already stored and waits for its main window.
    void startIn(const VariantInfo& variant);
    // Ends the program and waits for its windows to go.
    void stopApp();

    // The id of a window, failing the test when it does not come.
    QString expectWindow(const QString& nameRegex, int timeoutMs = 30000);
    // Types keys into the window whose name matches.
    void press(const QString& nameRegex, const QString& keys);
    // Waits for a message box, keeps a screenshot of it when shotName is given, answers it.
    void answerBox(const QString& keys, const QString& shotName = QString());

    QString binDir() const;

    // The window that the window manager made active, checked until timeoutMs: a window that
    // closes hands the focus back a moment later.
    void expectActive(const QString& nameRegex, int timeoutMs = 10000);

private:
    std::unique_ptr<QTemporaryDir> m_game;
    QTemporaryDir m_home;
    std::unique_ptr<AppRun> m_app;
};
