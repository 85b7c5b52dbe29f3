/*
 * Starts the built R8Ired as a child process in a chosen working folder, with an environment
 * pinned to the suite's display, a Chinese LANG and a private home. Lets tests poll it. isRunning
 * reaps a finished child without blocking, and waitExit and waitWindow rely on it to end early.
 * output keeps everything read so far, because readAll drains the channel.
 */
#include "tests/e2e/AppRun.h"

#include "tests/e2e/XSession.h"

#include <QDir>
#include <QFile>

AppRun::AppRun(const QString& binDir, const QString& workingFolder, const QString& home,
               const QStringList& args) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("DISPLAY"), XSession::instance().display());
    env.insert(QStringLiteral("LANG"), QStringLiteral("zh_CN.UTF-8"));
    // LC_ALL overrides LANG for every locale category, so the C.UTF-8 locale is what takes effect.
    // LANG stays visible to code that reads the variable itself.
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    env.insert(QStringLiteral("HOME"), home);
    const QString runtime = home + QStringLiteral("/.runtime");
    QDir().mkpath(runtime);
    // The XDG base directory rules require the runtime folder to have owner-only access.
    QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    // Removing it makes configuration fall back to HOME/.config, which is inside the test's home.
    env.remove(QStringLiteral("XDG_CONFIG_HOME"));
    m_process.setProcessEnvironment(env);
    m_process.setWorkingDirectory(workingFolder);
    // Merged so output() returns stdout and stderr together.
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    m_process.start(binDir + QStringLiteral("/R8Ired"), args);
    // The result is not checked. A start that fails shows up later as isRunning() returning false.
    m_process.waitForStarted(30000);
}

AppRun::~AppRun() {
    // Waiting after kill reaps the child before QProcess is destroyed.
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(10000);
    }
}

bool AppRun::isRunning() {
    // A zero timeout lets QProcess notice a child that has already exited; without it, state() can
    // still read Running.
    m_process.waitForFinished(0);
    return m_process.state() == QProcess::Running;
}

bool AppRun::waitExit(int timeoutMs) {
    return waitUntil([this] { return !isRunning(); }, timeoutMs);
}

QString AppRun::output() {
    m_output += QString::fromUtf8(m_process.readAll());
    return m_output;
}

QString AppRun::waitWindow(const QString& nameRegex, int timeoutMs) {
    QString id;
    waitUntil(
        [&] {
            const QStringList found = XSession::instance().windows(nameRegex);
            if (!found.isEmpty())
                id = found.first();
            // An ended program stops the wait at once, so a crash does not cost the full timeout.
            // The id stays empty then.
            return !id.isEmpty() || !isRunning();
        },
        timeoutMs);
    return id;
}

bool AppRun::waitNoWindow(const QString& nameRegex, int timeoutMs) {
    return waitUntil([&] { return XSession::instance().windows(nameRegex).isEmpty(); }, timeoutMs);
}
