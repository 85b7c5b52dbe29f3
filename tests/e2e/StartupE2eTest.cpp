// Start-up, the variant question, switching, and the start-ups that must end with the error
// report: the real executable under Xvfb, driven by keys.
#include "tests/e2e/E2eFixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

namespace {

// The Switch test reads the stored variant from the decoded kaplet.cfg under section INFO, key
// UNICODE, as the text "1" for Unicode or "0" for ANSI.
const QString kUnicodeKey = QStringLiteral("UNICODE");
const QString kInfo = QStringLiteral("INFO");

// One row for each answer to the first-start question. It holds the suffix of the test's name, the
// key typed into the box, and the variant whose main window that answer must open.
struct FirstStartRow {
    const char* name;
    const char* key;
    // A reference to the fixture's VariantInfo, not a copy, so the row compares against the same
    // fields the other tests use.
    const VariantInfo& variant;
};

class FirstStart : public E2eTest, public ::testing::WithParamInterface<FirstStartRow> {};

} // namespace

TEST_P(FirstStart, AnswerIsStoredAndTheNextStartAsksNothing) {
    const FirstStartRow& row = GetParam();
    // The variant that must not open. Its main window is checked to be absent once the answer has
    // been given.
    const VariantInfo& other = row.variant.unicode ? ansiVariant() : unicodeVariant();
    start();
    const QString box = expectWindow(kBoxName);
    ASSERT_FALSE(box.isEmpty());
    // The question comes before any main window.
    EXPECT_TRUE(XSession::instance().windows(QStringLiteral("^V8urer")).isEmpty());
    XSession::instance().framedShot(box, QStringLiteral("question"));
    press(kBoxName, QString::fromLatin1(row.key));

    const QString main = expectWindow(row.variant.mainWindow);
    ASSERT_FALSE(main.isEmpty());
    EXPECT_TRUE(XSession::instance().windows(other.mainWindow).isEmpty());
    XSession::instance().framedShot(main, QStringLiteral("main-") +
                                              QString::fromLatin1(row.variant.name).toLower());
    // The whole file must equal variantConfig byte for byte, not just hold the right UNICODE
    // value. On failure the hex dump shows what was written instead.
    EXPECT_TRUE(
        waitUntil([&] { return read("kaplet.cfg") == variantConfig(row.variant.unicode); }, 10000))
        << read("kaplet.cfg").toHex(' ').toStdString();

    // The later start opens the stored variant without a word.
    start();
    ASSERT_FALSE(expectWindow(row.variant.mainWindow).isEmpty());
    EXPECT_TRUE(XSession::instance().windows(kBoxName).isEmpty());
    // The second start must leave the file exactly as the first start stored it.
    EXPECT_EQ(read("kaplet.cfg"), variantConfig(row.variant.unicode));
}

INSTANTIATE_TEST_SUITE_P(E2e, FirstStart,
                         ::testing::Values(FirstStartRow{"YesOpensUnicode", "y", unicodeVariant()},
                                           FirstStartRow{"NoOpensAnsi", "n", ansiVariant()}),
                         [](const auto& info) { return std::string(info.param.name); });

class Switch : public E2eTest, public ::testing::WithParamInterface<bool> {};

TEST_P(Switch, AltZeroReplacesTheMainWindowBothWaysAndStoresTheVariant) {
    // When true, the stored file selects Unicode, so the first Alt+0 must open the ANSI window.
    const bool startUnicode = GetParam();
    write(QStringLiteral("kaplet.cfg"), variantConfig(startUnicode));
    start();
    // from and to are pointers rather than references so that std::swap can turn the direction
    // round after each step. Step 0 goes from the stored variant to the other one, and step 1
    // comes back.
    const VariantInfo* from = startUnicode ? &unicodeVariant() : &ansiVariant();
    const VariantInfo* to = startUnicode ? &ansiVariant() : &unicodeVariant();
    ASSERT_FALSE(expectWindow(from->mainWindow).isEmpty());
    for (int step = 0; step < 2; ++step) {
        SCOPED_TRACE(step);
        press(from->mainWindow, QStringLiteral("alt+0"));
        const QString next = expectWindow(to->mainWindow);
        ASSERT_FALSE(next.isEmpty());
        // Replacing the window means the old one must disappear; it is not enough for the new one
        // to appear.
        EXPECT_TRUE(app().waitNoWindow(from->mainWindow)) << "the old main window stayed";
        EXPECT_TRUE(waitUntil(
            [&] {
                // Only the UNICODE value of the decoded file is compared, so other keys the
                // program may write do not matter. The poll waits up to 10 s for it to reach the
                // new variant.
                return iniValue(decodeIni(read("kaplet.cfg")), kInfo, kUnicodeKey) ==
                       QString::number(to->unicode ? 1 : 0);
            },
            10000))
            << decodeIni(read("kaplet.cfg")).toStdString();
        std::swap(from, to);
    }
    EXPECT_TRUE(app().isRunning());
}

INSTANTIATE_TEST_SUITE_P(E2e, Switch, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "FromUnicode" : "FromAnsi"; });

// A copy of the program without its forms module, as on a machine where it was never installed.
class FormsModuleMissing : public E2eTest {
protected:
    void SetUp() override {
        E2eTest::SetUp();
        // If the base SetUp skipped the test, nothing is copied.
        if (IsSkipped()) {
            return;
        }
        const QString bin = m_bin.path();
        // Every regular file of binDir is copied into m_bin except libR8IredForms.so. QFile::copy
        // fails on an existing target, so any failed copy stops SetUp.
        for (const QFileInfo& entry : QDir(binDir()).entryInfoList(QDir::Files)) {
            if (entry.fileName() == QStringLiteral("libR8IredForms.so"))
                continue;
            ASSERT_TRUE(QFile::copy(entry.filePath(), bin + QLatin1Char('/') + entry.fileName()));
        }
        // The copied R8Ired is given owner read, write and execute so that start can run it from
        // m_bin.
        QFile::setPermissions(bin + QStringLiteral("/R8Ired"),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    // Holds the copied program. The directory and its contents are removed when the fixture is
    // destroyed.
    QTemporaryDir m_bin;
};

TEST_F(FormsModuleMissing, UnicodeChosenAtFirstStartEndsWithTheErrorReportAndStoresNothing) {
    start(m_bin.path());
    answerBox(QStringLiteral("y"));
    const QString report = expectWindow(kBoxName);
    ASSERT_FALSE(report.isEmpty());
    EXPECT_TRUE(XSession::instance().windows(QStringLiteral("^V8urer")).isEmpty());
    XSession::instance().framedShot(report, QStringLiteral("error-report-forms-missing"));
    press(kBoxName, QStringLiteral("Return"));
    ASSERT_TRUE(app().waitExit(30000));
    EXPECT_NE(app().exitCode(), 0);
    // Created empty at binding, and the variant never stored: the next start asks again.
    EXPECT_EQ(read("kaplet.cfg"), QByteArray("\xFF\xFE", 2));
}

TEST_F(FormsModuleMissing, SwitchFromAnsiWarnsAndKeepsTheAnsiWindow) {
    write(QStringLiteral("kaplet.cfg"), variantConfig(false));
    start(m_bin.path());
    ASSERT_FALSE(expectWindow(ansiVariant().mainWindow).isEmpty());
    press(ansiVariant().mainWindow, QStringLiteral("alt+0"));
    const QString box = expectWindow(kBoxName);
    // The warning must be transient for the ANSI main window, so the window manager treats it as
    // that window's box.
    EXPECT_EQ(transientFor(box), XSession::instance().windows(ansiVariant().mainWindow).value(0));
    answerBox(QStringLiteral("Return"), QStringLiteral("warning-forms-missing"));
    expectActive(ansiVariant().mainWindow);
    EXPECT_TRUE(app().isRunning());
    EXPECT_FALSE(XSession::instance().windows(ansiVariant().mainWindow).isEmpty());
    EXPECT_TRUE(XSession::instance().windows(unicodeVariant().mainWindow).isEmpty());
    EXPECT_EQ(read("kaplet.cfg"), variantConfig(false));

    // The window still answers: a second try warns again.
    press(ansiVariant().mainWindow, QStringLiteral("alt+0"));
    // A second Alt+0 must bring up the warning again, and dismissing it with Return must leave the
    // program running.
    answerBox(QStringLiteral("Return"));
    EXPECT_TRUE(app().isRunning());
}

// Game folders where kaplet.cfg cannot be created. CI runs as root, so permissions do not
// stop the program; each row makes the creation fail another way.
struct UnwritableRow {
    const char* name;
    // Prepares the folder; returns an empty text, or why this row cannot be made here.
    QString (*prepare)(const QString& folder);
    // The program is started inside a private mount namespace with the folder read-only.
    bool readOnlyMount;
};

// Makes kaplet.cfg a symbolic link into a folder that does not exist, so creating the file through
// the link fails. The link's result is not checked, and the empty return value means this row
// never skips.
QString danglingLink(const QString& folder) {
    QFile::link(folder + QStringLiteral("/no-such-folder/kaplet.cfg"),
                folder + QStringLiteral("/kaplet.cfg"));
    return {};
}

// A directory named kaplet.cfg takes the file's name, so no file of that name can be created. The
// test later expects this directory to be the folder's only entry.
QString folderNamedLikeTheFile(const QString& folder) {
    QDir(folder).mkdir(QStringLiteral("kaplet.cfg"));
    return {};
}

// Tries the same bind mount and read-only remount on /tmp inside a private mount namespace. If
// unshare or mount fails, the text returned skips the row. The folder argument is not used.
QString readOnlyMountProbe(const QString&) {
    ToolResult probe = runTool(QStringLiteral("unshare"),
                               {QStringLiteral("-m"), QStringLiteral("sh"), QStringLiteral("-c"),
                                QStringLiteral("mount --bind /tmp /tmp && mount -o "
                                               "remount,bind,ro /tmp /tmp")});
    if (probe.exitCode != 0)
        return QStringLiteral("no private read-only mount here: ") + probe.out;
    return {};
}

class UnwritableFolder : public E2eTest, public ::testing::WithParamInterface<UnwritableRow> {};

TEST_P(UnwritableFolder, StartEndsWithTheErrorReportBeforeAnyWindow) {
    const UnwritableRow& row = GetParam();
    const QString skip = row.prepare(folder());
    if (!skip.isEmpty())
        GTEST_SKIP() << skip.toStdString();
    // Declared outside the branch so that the wrapper still exists while the program runs.
    QTemporaryDir wrapperDir;
    if (row.readOnlyMount) {
        // A wrapper in the bin folder's place: the same program, its game folder mounted
        // read-only in a namespace of its own.
        const QString wrapper = wrapperDir.path() + QStringLiteral("/R8Ired");
        QFile script(wrapper);
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        // The wrapper bind-mounts its own physical working directory onto itself and remounts it
        // read-only. It then changes into that directory again, because the directory it already
        // had open still points below the new mount. Finally it runs the real R8Ired from binDir,
        // passed in as $1.
        script.write(
            QStringLiteral("#!/bin/sh\nexec unshare -m sh -c 'mount --bind \"$0\" \"$0\" && "
                           "mount -o remount,bind,ro \"$0\" \"$0\" && cd \"$0\" && exec "
                           "\"$1\"' \"$(pwd -P)\" '%1/R8Ired'\n")
                .arg(binDir())
                .toUtf8());
        script.close();
        // Owner read and execute only. start then runs this script from wrapperDir in place of the
        // real program.
        script.setPermissions(QFile::ReadOwner | QFile::ExeOwner);
        start(wrapperDir.path());
    } else {
        start();
    }
    const QString report = expectWindow(kBoxName);
    ASSERT_FALSE(report.isEmpty());
    EXPECT_TRUE(XSession::instance().windows(QStringLiteral("^V8urer")).isEmpty());
    XSession::instance().framedShot(report,
                                    QStringLiteral("error-report-") + QLatin1String(row.name));
    press(kBoxName, QStringLiteral("Return"));
    ASSERT_TRUE(app().waitExit(30000));
    EXPECT_NE(app().exitCode(), 0);
    // The program must not have created the folder that the dangling link points into.
    EXPECT_FALSE(QFileInfo(folder() + QStringLiteral("/no-such-folder")).exists());
    // Hidden and system entries are counted too. The read-only folder must stay empty, and the
    // other rows must keep only the single entry their prepare function made.
    EXPECT_EQ(QDir(folder())
                  .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System)
                  .size(),
              row.readOnlyMount ? 0 : 1);
}

INSTANTIATE_TEST_SUITE_P(
    E2e, UnwritableFolder,
    ::testing::Values(UnwritableRow{"DanglingLink", danglingLink, false},
                      UnwritableRow{"FolderNamedKapletCfg", folderNamedLikeTheFile, false},
                      UnwritableRow{"ReadOnlyMount", readOnlyMountProbe, true}),
    [](const auto& info) { return std::string(info.param.name); });
