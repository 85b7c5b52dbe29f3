/*
 * Reruns the current test inside a private mount namespace and reports whether that worked. A
 * probe run of unshare tells whether a namespace can be made here. A child shell then runs the
 * mount command, runs this test binary limited to the current test, and unmounts. The child learns
 * the folder through an environment variable that mountedFolder reads back. The rerun's outcome is
 * read from its merged output by rerunPassed.
 */
#include "tests/support/SupportMountNamespace.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace {

const char* const kFolderVariable = "R8_MOUNTED_FOLDER";

} // namespace

bool rerunInMountNamespace(const QString& folder, const QString& mount,
                           const QProcessEnvironment& extra, QString* output, int timeoutMs) {
    // A filter of suite and test name, so the child runs this one test only.
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    const QString filter =
        QStringLiteral("--gtest_filter=%1.%2").arg(test->test_suite_name(), test->name());
    QProcess probe;
    // A trial namespace: if even "unshare -m true" fails, its error text becomes the output and no
    // child runs.
    probe.start("unshare", {"-m", "true"});
    if (!probe.waitForFinished(10000) || probe.exitStatus() != QProcess::NormalExit ||
        probe.exitCode() != 0) {
        *output = QString::fromLocal8Bit(probe.readAllStandardError());
        return false;
    }
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(kFolderVariable, folder);
    // Extra variables override any inherited variable of the same name.
    for (const QString& name : extra.keys())
        env.insert(name, extra.value(name));
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    // In the script $0 is the folder, $1 this binary and $2 the filter. The test runs only when
    // the mount succeeded, and its exit status survives the umount.
    child.start("unshare", {"-m", "sh", "-c",
                            mount + " && { \"$1\" \"$2\"; status=$?; umount \"$0\" 2>/dev/null; "
                                    "exit $status; }",
                            folder, QCoreApplication::applicationFilePath(), filter});
    // The result of the wait is not checked; whatever was printed by then is read.
    child.waitForFinished(timeoutMs);
    *output = QString::fromLocal8Bit(child.readAll());
    // Failure is judged by mount's own "mount:" messages in the output; whether the test passed is
    // left to rerunPassed.
    return !output->contains("mount:");
}

std::optional<QString> mountedFolder() {
    if (!qEnvironmentVariableIsSet(kFolderVariable))
        return std::nullopt;
    return qEnvironmentVariable(kFolderVariable);
}

bool rerunPassed(const QString& output) {
    return output.contains(QStringLiteral("[  PASSED  ] 1 test"));
}

QString fuseUnusableReason() {
    // The daemons mount disk images in a private mount namespace: both need root.
    if (::geteuid() != 0)
        return QStringLiteral("mounting a disk image through FUSE needs root");
    // Opening the device read-write is the check; errno's text becomes the reason.
    const int fd = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return QStringLiteral("/dev/fuse: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
    ::close(fd);
    return {};
}

bool isOnFuse(const QString& folder) {
    // The statfs type number this code treats as FUSE.
    constexpr long kFuseMagic = 0x65735546;
    struct statfs fs {};
    return ::statfs(QFile::encodeName(folder).constData(), &fs) == 0 && fs.f_type == kFuseMagic;
}
