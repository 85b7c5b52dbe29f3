/*
 * Sets up one temporary game folder per test process and gives each test a clean copy of that
 * folder, fresh scripted window services and a fatal-exit hook that throws. The global environment
 * below makes a temporary folder the working folder and starts CApp on it once, before any test.
 * GuiTest::SetUp empties the folder, replaces the scripted services, points the forms module at
 * the build folder and makes the fatal-exit hook throw FatalExit; TearDown closes windows, drops
 * the services and clears the hook. The file helpers append names to gameFolder, which ends in a
 * slash, and startProgram reports whether Main ended in FatalExit.
 */
#include "tests/gui/GuiFixture.h"

#include "app/FormsModule.h"
#include "app/ProgramState.h"
#include "app/modMain.h"
#include "appinfo/CApp.h"
#include "config/CIniFile.h"
#include "platform/widgets/ErrorGuard.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Enters the game folder and starts CApp on it, as the program does.
class GameFolderEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        // The XXXXXX pattern gives each run its own folder under the system temp folder; the
        // QTemporaryDir removes it when TearDown resets the pointer.
        m_dir = std::make_unique<QTemporaryDir>(QDir::tempPath() + "/r8gui-XXXXXX");
        QDir::setCurrent(m_dir->path());
        // canonicalPath resolves any links in the temp path before comparing it with CApp's
        // folder, and the trailing slash matches the form gamePath relies on when it appends
        // names.
        ASSERT_EQ(CApp::start(CApp::currentFolder()).Path(),
                  QDir(m_dir->path()).canonicalPath() + "/");
    }
    void TearDown() override { m_dir.reset(); }

private:
    std::unique_ptr<QTemporaryDir> m_dir;
};

// gtest takes ownership of the environment and runs its SetUp before the first test, so CApp is
// started once for the whole process.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new GameFolderEnvironment);

} // namespace

void GuiTest::SetUp() {
    QDir dir(gameFolder());
    // Hidden and System are included so dotfiles and special entries left by an earlier test go
    // too; NoDotAndDotDot keeps the folder itself and its parent out of the list.
    for (const QFileInfo& entry :
         dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
        // A link to a folder is removed as a file, so the folder it points to is not emptied.
        if (entry.isDir() && !entry.isSymLink())
            QDir(entry.filePath()).removeRecursively();
        else
            QFile::remove(entry.filePath());
    }
    // Resetting first lets the old object's destructor run before the new one is constructed.
    boxes.reset(); // its destructor uninstalls it
    boxes = std::make_unique<ScriptedWindowServices>();
    setFormsModulePath(qEnvironmentVariable("R8_BIN_DIR") + "/libR8IredForms.so");
    // Throwing unwinds out of Main instead of ending the test process; startProgram catches the
    // throw.
    setFatalExitHook([](int n) { throw FatalExit(n); });
    // Each test starts with the variant flag at ANSI, whatever the previous test switched to.
    bUnicode() = false;
}

void GuiTest::TearDown() {
    closeAllWindows();
    boxes.reset();
    setFatalExitHook({});
}

QString GuiTest::gameFolder() {
    return CApp::instance().Path();
}

QString GuiTest::gamePath(const QString& name) {
    return gameFolder() + name;
}

void GuiTest::writeFile(const QString& name, const QByteArray& bytes) {
    QString full = gamePath(name);
    QDir().mkpath(QFileInfo(full).path());
    QFile f(full);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

QByteArray GuiTest::readFile(const QString& name) {
    QFile f(gamePath(name));
    // A missing or unreadable file reads as empty, the same as an empty file.
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

QString GuiTest::iniValue(const QString& section, const QString& key) {
    CIniFile ini;
    ini.setIniFileName(gamePath("kaplet.cfg"));
    return ini.GetIniKey(section, key);
}

bool GuiTest::startProgram() {
    try {
        // Only FatalExit is caught here, so it must come through guarded; a normal return from
        // Main gives false.
        guarded([] { Main(); });
    } catch (const FatalExit&) {
        return true;
    }
    return false;
}

QWidget* GuiTest::topLevel(const QString& name) {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == name && w->isVisible())
            return w;
    return nullptr;
}

void GuiTest::click(QWidget* window, const char* button) {
    auto* b = child<QPushButton>(window, button);
    ASSERT_NE(b, nullptr) << button;
    ASSERT_TRUE(b->isEnabled()) << button;
    QTest::mouseClick(b, Qt::LeftButton);
}

void GuiTest::closeAllWindows() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible())
            w->close();
    // Closed main windows delete themselves later.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // Runs whatever the deletions left queued before the next test starts.
    QCoreApplication::processEvents();
}
