#include "tests/support/SupportMountNamespace.h"

#include <QCoreApplication>
#include <QProcess>
#include <gtest/gtest.h>

namespace {

const char* const kFolderVariable = "R8_MOUNTED_FOLDER";

} // namespace

bool rerunInMountNamespace(const QString& folder, const QString& mount,
                           const QProcessEnvironment& extra, QString* output) {
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    const QString filter =
        QStringLiteral("--gtest_filter=%1.%2").arg(test->test_suite_name(), test->name());
    QProcess probe;
    probe.start("unshare", {"-m", "true"});
    if (!probe.waitForFinished(10000) || probe.exitStatus() != QProcess::NormalExit ||
        probe.exitCode() != 0) {
        *output = QString::fromLocal8Bit(probe.readAllStandardError());
        return false;
    }
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(kFolderVariable, folder);
    for (const QString& name : extra.keys())
        env.insert(name, extra.value(name));
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start("unshare", {"-m", "sh", "-c", mount + " && exec \"$1\" \"$2\"", folder,
                            QCoreApplication::applicationFilePath(), filter});
    child.waitForFinished(60000);
    *output = QString::fromLocal8Bit(child.readAll());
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
