/*
 * Tests CApp, which reports the program's folder, executable path and name, the fields of the
 * version resource, thread and instance details, and whether an earlier run of the same executable
 * exists. Plain instances are built from a given folder and executable path. The process-wide
 * instance goes through CApp::start and CApp::instance, and death tests check their misuse in
 * separate processes. One test runs this executable again so that PrevInstance can be seen from a
 * later process.
 */
#include "appinfo/CApp.h"
#include "tests/support/TempDir.h"
#include "tests/support/VersionBlob.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

QString builtExecutable(const char* name) {
    // If R8_BIN_DIR is unset the path becomes /name, and the existence check in the version test
    // fails.
    return qEnvironmentVariable("R8_BIN_DIR") + u'/' + QString::fromUtf8(name);
}

TEST(CApp, PathIsTheGivenFolderWithOneTrailingSlash) {
    const struct {
        const char* name;
        QString currentDir;
        QString expected;
    } rows[] = {
        {"Folder", "/srv/game", "/srv/game/"},
        {"Root", "/", "/"},
        {"AlreadyEndingInASlash", "/srv/game/", "/srv/game/"},
        // A deleted current directory reads as empty; it must not become the root.
        {"UnknownCurrentDirectory", "", "./"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Path adds one slash unless the folder already ends in one, so the root stays / and an
        // empty folder gives ./ rather than the root.
        EXPECT_EQ(CApp(row.currentDir, "/nonexistent/R8Ired").Path(), row.expected);
    }
}

TEST(CApp, EXENameIsWhatFollowsTheLastSlash) {
    const struct {
        const char* name;
        QString exePath;
        QString expected;
    } rows[] = {
        {"KeepsTheExtension", "/opt/r8/R8Ired.exe", "R8Ired.exe"},
        {"NoExtension", "/opt/r8/R8Ired", "R8Ired"},
        {"NoSlash", "R8Ired", "R8Ired"},
        {"NulCutsThePath", QString("/opt/R8Ired") + QChar(0) + "junk", "R8Ired"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const CApp app("/", row.exePath);
        EXPECT_EQ(app.EXEName(), row.expected);
        // EXEPath must be a prefix of the given path, which still holds when the NUL cut it short.
        EXPECT_TRUE(row.exePath.startsWith(app.EXEPath()));
    }
}

TEST(CApp, FileWithoutAResourceGivesEmptyTextsAndZeros) {
    TempDir dir;
    // With no version resource, texts are empty and parts are zero. Title still gives R8Ired
    // although the file is plain.exe, so it does not come from the file name.
    const CApp app(dir.path(), dir.write("plain.exe", "no resource here"));
    EXPECT_EQ(app.FileVer(), "");
    EXPECT_EQ(QStringList({app.Major(), app.Minor(), app.Revision(), app.Build()}),
              QStringList({"0", "0", "0", "0"}));
    EXPECT_EQ(app.CompanyName(), "");
    EXPECT_EQ(app.Title(), "R8Ired");
}

// Our own build: the resource generated from resources/version.txt, in the real executable
// and in a probe linked with section garbage collection.
TEST(CApp, BuiltExecutablesCarryOurVersionResource) {
    for (const QString& exe : {builtExecutable("R8Ired"), QString(R8_VERSION_PROBE)}) {
        SCOPED_TRACE(exe.toStdString());
        ASSERT_TRUE(QFileInfo::exists(exe));
        const CApp app("/", exe);
        EXPECT_EQ(app.FileVer(), "1.0.1.74");
        EXPECT_EQ(QStringList({app.Major(), app.Minor(), app.Revision(), app.Build()}),
                  QStringList({"1", "0", "1", "74"}));
        EXPECT_EQ(app.FileVersion(), "1.0.1.74");
        EXPECT_EQ(app.ProductVersion(), "1.0.1.74");
        EXPECT_EQ(app.ProductName(), "R8Ired");
        EXPECT_EQ(app.InternalName(), "R8Ired");
        EXPECT_EQ(app.OriginalFilename(), "R8Ired.exe");
        EXPECT_EQ(app.FileDescription(), "V8urer");
        EXPECT_EQ(app.CompanyName(), "R8Ired Developers");
        EXPECT_EQ(app.LegalCopyright(), "Copyright (C) 2026 R8Ired Developers");
        EXPECT_EQ(app.Comments(), "");
        EXPECT_EQ(app.LegalTrademarks(), "");
    }
}

// Each case runs in a fresh process of this executable: the process-wide instance is started
// at most once.
class CAppInstance : public ::testing::Test {
protected:
    // The threadsafe style re-runs this executable up to the death test, so a CApp started in the
    // child never touches this process's instance.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(CAppInstance, StopsWhenUsedBeforeStart) {
    EXPECT_DEATH(CApp::instance(), "before CApp::start");
}

TEST_F(CAppInstance, StopsWhenStartedTwice) {
    EXPECT_DEATH(
        {
            CApp::start(QStringLiteral("/"));
            CApp::start(QStringLiteral("/"));
        },
        "called twice");
}

// The only test that keeps the process-wide instance in this process.
TEST(CApp, StartBindsTheFolderForTheWholeRun) {
    TempDir first;
    TempDir second;
    const QString before = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(first.path()));
    const QString expected = QDir::currentPath() + u'/';
    // start gets the folder read while first is current. Moving to second afterwards must not
    // change Path, so the folder is bound once, at start.
    CApp& app = CApp::start(CApp::currentFolder());
    ASSERT_TRUE(QDir::setCurrent(second.path()));
    EXPECT_EQ(CApp::instance().Path(), expected);
    EXPECT_EQ(&CApp::instance(), &app);
    QDir::setCurrent(before);

    EXPECT_EQ(app.EXEPath(), QCoreApplication::applicationFilePath());
    // appinfo_tests is this test binary's name, because EXEName comes from the running executable
    // here.
    EXPECT_EQ(app.EXEName(), "appinfo_tests");
    // The program's one thread, as the system lists it: the main thread's id is the process id.
    EXPECT_TRUE(QFileInfo::exists(QStringLiteral("/proc/self/task/%1").arg(app.ThreadID())));
    EXPECT_EQ(app.ThreadID(), QCoreApplication::applicationPid());
    EXPECT_NE(app.hInstance(), 0);
    EXPECT_TRUE(app.TaskVisible());
    // TaskVisible is set back to true because this instance lives on for the rest of the process.
    app.setTaskVisible(false);
    EXPECT_FALSE(CApp::instance().TaskVisible());
    app.setTaskVisible(true);
}

// Run by the next test in a second process of this executable, which started later.
TEST(CApp, PrevInstanceInTheChildProcess) {
    // The child is marked by an environment variable, so in a normal run this test skips instead
    // of failing.
    if (qEnvironmentVariable("R8_PREV_INSTANCE_CHILD") != "1")
        GTEST_SKIP() << "runs only as the child of PrevInstanceSeesAnEarlierRun";
    EXPECT_TRUE(CApp("/", "").PrevInstance());
}

TEST(CApp, PrevInstanceSeesAnEarlierRunOfTheSameExecutable) {
    // Run alone, no earlier run exists, so this is false; the child starts later and must see this
    // process.
    EXPECT_FALSE(CApp("/", "").PrevInstance());
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("R8_PREV_INSTANCE_CHILD", "1");
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(),
                {"--gtest_filter=CApp.PrevInstanceInTheChildProcess"});
    ASSERT_TRUE(child.waitForFinished(60000));
    const QByteArray output = child.readAllStandardOutput();
    EXPECT_EQ(child.exitCode(), 0) << output.constData();
    // Checking for one passed test catches a filter that matched nothing or a child that skipped,
    // since both also exit with 0.
    EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.constData();
}

} // namespace
