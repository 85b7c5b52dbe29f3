// The program and a probe run as processes: what ends them, with which status, and what they
// leave on disk.
#include "platform/widgets/WindowServices.h"
#include "tests/support/TempDir.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct ProcessResult {
    bool finished = false;
    QProcess::ExitStatus status = QProcess::CrashExit;
    int exitCode = -1;
    QString out;
};

ProcessResult run(QProcess& process, int timeoutMs) {
    ProcessResult result;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start();
    if (!process.waitForStarted(10000))
        return result;
    result.finished = process.waitForFinished(timeoutMs);
    if (!result.finished) {
        process.kill();
        process.waitForFinished(5000);
    }
    result.status = process.exitStatus();
    result.exitCode = process.exitCode();
    result.out = QString::fromUtf8(process.readAll());
    return result;
}

QProcessEnvironment offscreenEnvironment(const QString& home) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("HOME"), home);
    env.remove(QStringLiteral("XDG_CONFIG_HOME"));
    return env;
}

struct GuardRow {
    const char* kind;
    const char* report; // the box's text, its lines joined by "|"
};

// Every kind of exception that leaves an event handler ends in the one report and status 1,
// with the exception's own text where it has one.
TEST(UnhandledException, EveryKindEndsInTheErrorReport) {
    const GuardRow rows[] = {
        {"app", "实时错误 '53':||文件未找到"},
        {"range", "实时错误 '440':||索引 7 超出范围"},
        {"system", "实时错误 '440':||write: No space left on device"},
        {"variant", "实时错误 '440':||std::get: wrong index for variant"},
        {"memory", "实时错误 '7':||内存溢出"},
        {"silent", "实时错误 '440':||自动化错误"},
        {"other", "实时错误 '440':||自动化错误"},
        {"noexcept-range", "实时错误 '440':||索引 7 超出范围"},
        {"noexcept-app", "实时错误 '53':||文件未找到"},
        {"noexcept-other", "实时错误 '440':||自动化错误"},
    };
    TempDir home;
    for (const GuardRow& row : rows) {
        SCOPED_TRACE(row.kind);
        QProcess probe;
        probe.setProgram(QStringLiteral(R8_GUARD_PROBE));
        probe.setArguments({QString::fromLatin1(row.kind)});
        probe.setProcessEnvironment(offscreenEnvironment(home.path()));
        const ProcessResult result = run(probe, 30000);
        ASSERT_TRUE(result.finished) << result.out.toStdString();
        EXPECT_EQ(result.status, QProcess::NormalExit) << result.out.toStdString();
        EXPECT_EQ(result.exitCode, 1) << result.out.toStdString();
        const QString expected = QStringLiteral("box style=%1 caption=R8Ired text=%2\n")
                                     .arg(int(BoxStyle::Warning))
                                     .arg(QString::fromUtf8(row.report));
        EXPECT_EQ(result.out.count(QStringLiteral("box ")), 1) << result.out.toStdString();
        EXPECT_TRUE(result.out.contains(expected)) << result.out.toStdString();
    }
}

// Copies the built program (executable and its private libraries) into folder.
void copyProgram(const QString& folder) {
    const QString bin = qEnvironmentVariable("R8_BIN_DIR");
    for (const char* name : {"R8Ired", "libR8IredCore.so", "libR8IredForms.so"}) {
        const QString target = folder + u'/' + QLatin1String(name);
        ASSERT_TRUE(QFile::copy(bin + u'/' + QLatin1String(name), target)) << name;
        ASSERT_EQ(::chmod(QFile::encodeName(target).constData(), 0755), 0);
    }
}

// A folder given on the command line that an ordinary user may see but not enter ends the
// start with status 2, before anything is created in the folder the program was started in.
// The tests run as root, whom permissions do not stop: the program runs as "nobody" here.
TEST(StartFolder, OneAnOrdinaryUserCannotEnterEndsTheStartWithStatusTwo) {
    TempDir base;
    const QByteArray root = QFile::encodeName(base.path());
    ASSERT_EQ(::chmod(root.constData(), 0755), 0);
    ASSERT_TRUE(QDir().mkpath(base.file("bin")));
    ASSERT_EQ(::chmod((root + "/bin").constData(), 0755), 0);
    copyProgram(base.file("bin"));
    if (HasFatalFailure())
        return;
    // Owned by root, no access for anyone else; the current folder is anyone's to write in.
    ASSERT_TRUE(QDir().mkpath(base.file("locked/inner")));
    ASSERT_EQ(::chmod((root + "/locked").constData(), 0700), 0);
    ASSERT_TRUE(QDir().mkpath(base.file("here")));
    ASSERT_EQ(::chmod((root + "/here").constData(), 0777), 0);

    // The folder itself, and one behind it: the reason is the same, not "no such folder".
    for (const char* folder : {"locked", "locked/inner"}) {
        SCOPED_TRACE(folder);
        QProcess program;
        program.setProgram(base.file("bin/R8Ired"));
        program.setArguments({base.file(QLatin1String(folder))});
        program.setWorkingDirectory(base.file("here"));
        program.setProcessEnvironment(offscreenEnvironment(base.file("here")));
        if (::geteuid() == 0) {
            program.setChildProcessModifier([] {
                constexpr gid_t kNogroup = 65534;
                constexpr uid_t kNobody = 65534;
                if (::setgroups(0, nullptr) != 0 || ::setgid(kNogroup) != 0 ||
                    ::setuid(kNobody) != 0)
                    ::_exit(125);
            });
        } else if (::access(QFile::encodeName(base.file("locked")).constData(), X_OK) == 0) {
            GTEST_SKIP() << "this user can enter a folder of mode 0700 it owns";
        }
        // Gone on, the program would ask its start-up question and wait: the time limit ends it.
        const ProcessResult result = run(program, 15000);
        ASSERT_NE(result.exitCode, 125) << "could not become an ordinary user";
        EXPECT_TRUE(result.finished) << "the program went on: " << result.out.toStdString();
        EXPECT_EQ(result.status, QProcess::NormalExit);
        EXPECT_EQ(result.exitCode, 2) << result.out.toStdString();
        EXPECT_TRUE(result.out.contains(
            QStringLiteral("cannot enter '%1': 权限不足").arg(base.file(QLatin1String(folder)))))
            << result.out.toStdString();
        EXPECT_FALSE(QFile::exists(base.file("here/kaplet.cfg")));
        EXPECT_FALSE(QFile::exists(base.file("locked/kaplet.cfg")));
        EXPECT_EQ(QDir(base.file("here")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                  QStringList());
    }
}

} // namespace
