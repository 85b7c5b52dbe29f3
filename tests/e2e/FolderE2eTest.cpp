// The game folder from the command line and from the folder chooser: the built program
// started in one folder and told about another.
#include "tests/e2e/E2eFixture.h"
#include "update/UpdateAddress.h"

#include <QDir>
#include <QFile>
#include <QProcess>

namespace {

// Title regex for the folder chooser, anchored at both ends so only a window with exactly this
// title matches. It is used both to find the chooser and to send it keys.
const QString kChooser = QStringLiteral("^选择游戏目录$");

// Returns the whole file, or an empty array when it cannot be opened. A file that does not exist
// yet therefore compares as empty, so polling loops can wait for it to appear.
QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

class GameFolderE2e : public E2eTest {
protected:
    // The base setup runs first; if it skipped or failed fatally, the fixture's folder and session
    // are not usable and nothing more is set up.
    void SetUp() override {
        E2eTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        // QTemporaryDir replaces the trailing XXXXXX with random characters, so each run gets its
        // own folder. Its name has spaces and non-ASCII characters, so every test here also covers
        // such a path.
        m_other = std::make_unique<QTemporaryDir>(QDir::tempPath() +
                                                  QStringLiteral("/r8 另一个 游戏-XXXXXX"));
        ASSERT_TRUE(m_other->isValid());
        // The folder the program is started in holds the other variant's configuration: the
        // window that opens tells which file was read.
        write(QStringLiteral("kaplet.cfg"), variantConfig(true));
    }
    // Dereferences m_other, so it is only valid after SetUp has created the folder.
    QString other() const { return m_other->path(); }
    // The user home the tests inspect. ChooserAccept expects the chooser to open here when no
    // folder is remembered, and the last-folder file is looked up beneath it.
    QString userHome() const { return home() + QStringLiteral("/home"); }
    // Path of the file that remembers the chosen folder. It holds the folder's encoded path bytes
    // followed by one newline.
    QString lastFolderFile() const {
        return userHome() + QStringLiteral("/.config/R8Ired/last-folder");
    }

    // The first start in `expected`: the question, then the ANSI window and its kaplet.cfg.
    void expectFirstStartIn(const QString& expected) {
        // After the first-start question is answered with n, the ANSI window must open and
        // kaplet.cfg in expected must become variantConfig(false).
        answerBox(QStringLiteral("n"));
        // A failed ASSERT here returns only from this helper; the calling test keeps running its
        // remaining checks.
        ASSERT_FALSE(expectWindow(ansiVariant().mainWindow).isEmpty());
        // The file may be written after the window appears, so it is polled for up to 10 s. On a
        // timeout the bytes actually found are printed in hex, so any encoding difference shows in
        // the failure.
        EXPECT_TRUE(waitUntil(
            [&] {
                return readFile(expected + QStringLiteral("/kaplet.cfg")) == variantConfig(false);
            },
            10000))
            << readFile(expected + QStringLiteral("/kaplet.cfg")).toHex(' ').toStdString();
        // The folder it was started in is left as it was.
        EXPECT_EQ(read(QStringLiteral("kaplet.cfg")), variantConfig(true));
    }

    // Null until SetUp creates it; destroying the fixture destroys the QTemporaryDir and so
    // removes the folder.
    std::unique_ptr<QTemporaryDir> m_other;
};

// With the parameter true, --choose-folder comes before the folder argument. In both cases the
// explicit folder must win and no chooser may show.
class FolderArgument : public GameFolderE2e, public ::testing::WithParamInterface<bool> {};

TEST_P(FolderArgument, WorksOnTheFolderGivenNotTheCurrentOne) {
    // Prepend keeps the folder last, giving either "<other>" or "--choose-folder <other>".
    QStringList args{other()};
    if (GetParam())
        args.prepend(QStringLiteral("--choose-folder"));
    // The start folder holds the Unicode configuration. Had the program read it, the Unicode
    // window would open with no question, and expectFirstStartIn(other()) would fail.
    startWith(args, folder());
    expectFirstStartIn(other());
    EXPECT_TRUE(XSession::instance().windows(kChooser).isEmpty());
    // A folder given on the command line is not remembered: the last-folder file must not exist.
    EXPECT_FALSE(QFile::exists(lastFolderFile()));
}

// Names each case by its parameter instead of an index, e.g. FolderAlone for false.
INSTANTIATE_TEST_SUITE_P(E2e, FolderArgument, ::testing::Bool(), [](const auto& info) {
    return std::string(info.param ? "ChooseFolderWithFolder" : "FolderAlone");
});

TEST_F(GameFolderE2e, EscapeInTheChooserEndsTheProgramHavingTouchedNothing) {
    // Snapshot of the start folder's entries, compared after exit to show Escape added and removed
    // nothing.
    const QStringList before = QDir(folder()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    startWith({QStringLiteral("--choose-folder")}, folder());
    const QString chooser = expectWindow(kChooser);
    ASSERT_FALSE(chooser.isEmpty());
    // Screenshot only; no check depends on it.
    XSession::instance().shot(chooser, QStringLiteral("chooser"));
    press(kChooser, QStringLiteral("Escape"));
    // Cancelling the chooser must end the program by itself within 15 s, and with exit code 0, so
    // cancelling counts as no error.
    ASSERT_TRUE(app().waitExit(15000)) << app().output().toStdString();
    EXPECT_EQ(app().exitCode(), 0) << app().output().toStdString();
    EXPECT_EQ(QDir(folder()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), before);
    EXPECT_EQ(read(QStringLiteral("kaplet.cfg")), variantConfig(true));
    // Neither the other folder, the last-folder store nor the user home may have received
    // anything.
    EXPECT_TRUE(QDir(other()).isEmpty());
    EXPECT_FALSE(QFile::exists(lastFolderFile()));
    EXPECT_FALSE(QFile::exists(userHome() + QStringLiteral("/kaplet.cfg")));
}

// Return accepts the folder the chooser opened at: the one chosen last time, else home. Neither
// holds game files, so the chooser asks first; Yes takes the folder.
class ChooserAccept : public GameFolderE2e, public ::testing::WithParamInterface<bool> {};

TEST_P(ChooserAccept, OpensAtTheRememberedFolderAndRemembersTheChoice) {
    const bool remembered = GetParam();
    // When a folder is remembered, Return accepts other(); otherwise the chooser opens at
    // userHome(), so that folder is taken.
    const QString expected = remembered ? other() : userHome();
    if (remembered) {
        // Writes the remembered path in the same byte form the final check expects the program to
        // write back. store's destructor closes and flushes it at the end of this block, before
        // the program starts.
        QDir().mkpath(userHome() + QStringLiteral("/.config/R8Ired"));
        QFile store(lastFolderFile());
        ASSERT_TRUE(store.open(QIODevice::WriteOnly));
        store.write(QFile::encodeName(other()) + '\n');
    }
    startWith({QStringLiteral("--choose-folder")}, folder());
    const QString chooser = expectWindow(kChooser);
    ASSERT_FALSE(chooser.isEmpty());
    press(kChooser, QStringLiteral("Return"));
    const QString box = expectWindow(kBoxName);
    ASSERT_FALSE(box.isEmpty());
    // The question must be transient for the chooser window itself, not free-standing.
    EXPECT_EQ(transientFor(box), chooser);
    // Yes takes the folder even though it holds no game files; the first-start question then
    // follows there.
    answerBox(QStringLiteral("y"));
    expectFirstStartIn(expected);
    // expected is canonicalised because the stored path is compared against the resolved form. A
    // raw temporary path that passes through a symbolic link would not match.
    EXPECT_EQ(readFile(lastFolderFile()), QFile::encodeName(QDir(expected).canonicalPath()) + '\n');
}

INSTANTIATE_TEST_SUITE_P(E2e, ChooserAccept, ::testing::Bool(), [](const auto& info) {
    return std::string(info.param ? "RememberedFolder" : "HomeFolder");
});

// A Wine prefix is a hidden folder: the chooser lists it. A folder typed into the chooser that
// holds no game file is not taken on Return: the question's default is No, which leaves the
// chooser open where it was, and nothing is created or remembered.
TEST_F(GameFolderE2e, FolderWithoutGameFilesIsRefusedByDefault) {
    // Games sits inside the hidden .wine folder under other(). readme.txt gives the chooser a
    // plain file to list beside the hidden folder.
    const QString games = other() + QStringLiteral("/.wine/dosdevices/c:/Games");
    ASSERT_TRUE(QDir().mkpath(games));
    QFile readme(other() + QStringLiteral("/readme.txt"));
    ASSERT_TRUE(readme.open(QIODevice::WriteOnly));
    readme.close();
    // Remembering other() makes the chooser open there, so the relative path typed below resolves
    // under it. store is closed explicitly because it stays in scope until the test ends.
    QDir().mkpath(userHome() + QStringLiteral("/.config/R8Ired"));
    QFile store(lastFolderFile());
    ASSERT_TRUE(store.open(QIODevice::WriteOnly));
    store.write(QFile::encodeName(other()) + '\n');
    store.close();

    startWith({QStringLiteral("--choose-folder")}, folder());
    const QString chooser = expectWindow(kChooser);
    ASSERT_FALSE(chooser.isEmpty());
    XSession::instance().framedShot(chooser, QStringLiteral("chooser-hidden-and-files"));
    // Selects the text already in the chooser's entry, so the typed keys replace it.
    press(kChooser, QStringLiteral("ctrl+a"));
    // Key names, one per token: period, slash and colon spell out the path
    // .wine/dosdevices/c:/Games/ relative to the folder the chooser shows.
    EXPECT_TRUE(XSession::instance().type(QStringLiteral("period w i n e slash d o s d e v i c e s "
                                                         "slash c colon slash G a m e s slash")));
    XSession::instance().type(QStringLiteral("Return"));
    const QString box = expectWindow(kBoxName);
    ASSERT_FALSE(box.isEmpty());
    EXPECT_EQ(transientFor(box), chooser);
    // Return picks the question's default answer.
    answerBox(QStringLiteral("Return"), QStringLiteral("chooser-question"));
    // Refusing keeps the same chooser window open and the program running.
    EXPECT_TRUE(XSession::instance().windows(kChooser).contains(chooser));
    EXPECT_TRUE(app().isRunning());
    press(kChooser, QStringLiteral("Escape"));
    ASSERT_TRUE(app().waitExit(15000)) << app().output().toStdString();
    EXPECT_EQ(app().exitCode(), 0);
    // After Escape, Games is still empty and the store still holds other() byte for byte, so the
    // refused folder was neither set up nor remembered.
    EXPECT_TRUE(QDir(games).isEmpty());
    EXPECT_EQ(readFile(lastFolderFile()), QFile::encodeName(other()) + '\n');
}

// The command line alone, with no display at all: help, version and the refusals.
struct CommandLineRow {
    const char* name;
    QStringList args;
    int exitCode;
    // An empty out or err means that stream must be empty; otherwise it is a substring the stream
    // must contain.
    const char* out;
    const char* err;
};

TEST(CommandLineE2e, AnswersWithoutADisplayAndRefusesBadFoldersTouchingNothing) {
    // The program's path is built from R8_BIN_DIR, so without it there is nothing to run.
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("R8_BIN_DIR")) << "run through ctest";
    // This folder is both the current folder and HOME for every row. It holds one empty
    // kaplet.cfg, the only entry that must survive each row unchanged.
    QTemporaryDir cwd(QDir::tempPath() + QStringLiteral("/r8 当前 目录-XXXXXX"));
    ASSERT_TRUE(cwd.isValid());
    QFile file(cwd.filePath(QStringLiteral("kaplet.cfg")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    const QString fileName = cwd.filePath(QStringLiteral("kaplet.cfg"));
    // Never created. Its non-ASCII name must come back unmangled inside the error text.
    const QString missing = cwd.filePath(QStringLiteral("没有 这个 目录"));
    // Help and Version exit 0; the unknown option and both bad folders exit 2. The version text
    // includes R8_UPDATE_URL, pasted in at compile time.
    const CommandLineRow rows[] = {
        {"Help", {QStringLiteral("--help")}, 0, "Usage: R8Ired [--choose-folder]", ""},
        {"Version",
         {QStringLiteral("--version")},
         0,
         "R8Ired 1.0.1.74\n更新地址: " R8_UPDATE_URL "\n",
         ""},
        {"UnknownOption", {QStringLiteral("--bogus")}, 2, "", "unknown option '--bogus'"},
        {"FileInsteadOfFolder", {fileName}, 2, "", "is not a folder"},
        {"MissingFolder",
         {QStringLiteral("--choose-folder"), missing},
         2,
         "",
         "没有 这个 目录': no such folder"},
    };
    for (const CommandLineRow& row : rows) {
        // Labels any failure with the row's name. A failing ASSERT inside the loop still ends the
        // whole test.
        SCOPED_TRACE(row.name);
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // With no display variables and xcb forced, any attempt to open a display fails. So these
        // rows show the program answers before it needs one.
        env.remove(QStringLiteral("DISPLAY"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("HOME"), cwd.path());
        process.setProcessEnvironment(env);
        process.setWorkingDirectory(cwd.path());
        process.start(qEnvironmentVariable("R8_BIN_DIR") + QStringLiteral("/R8Ired"), row.args);
        // Returns false on a 30 s timeout or if the program never started.
        ASSERT_TRUE(process.waitForFinished(30000));
        const QString out = QString::fromUtf8(process.readAllStandardOutput());
        const QString err = QString::fromUtf8(process.readAllStandardError());
        // NormalExit rules out a crash, which would also report some exit code.
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process.exitCode(), row.exitCode) << err.toStdString();
        // Testing the first character tells an empty expectation from a substring.
        if (*row.out) {
            EXPECT_TRUE(out.contains(QString::fromUtf8(row.out))) << out.toStdString();
        } else {
            EXPECT_TRUE(out.isEmpty()) << out.toStdString();
        }
        if (*row.err) {
            EXPECT_TRUE(err.contains(QString::fromUtf8(row.err))) << err.toStdString();
        } else {
            EXPECT_TRUE(err.isEmpty()) << err.toStdString();
        }
        // Nothing created, nothing changed: the empty kaplet.cfg is still the only entry.
        EXPECT_EQ(
            QDir(cwd.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
            QStringList{QStringLiteral("kaplet.cfg")});
        // kaplet.cfg must still be empty, i.e. unchanged.
        EXPECT_EQ(QFileInfo(fileName).size(), 0);
    }
}

} // namespace
