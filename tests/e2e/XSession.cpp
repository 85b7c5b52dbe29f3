#include "tests/e2e/XSession.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QStandardPaths>
#include <QTest>
#include <QThread>

ToolResult runTool(const QString& program, const QStringList& args, int timeoutMs) {
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), XSession::instance().display());
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, args);
    ToolResult result;
    if (!process.waitForStarted(timeoutMs))
        return result;
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished(5000);
        return result;
    }
    result.finished = process.exitStatus() == QProcess::NormalExit;
    result.exitCode = process.exitCode();
    result.out = QString::fromUtf8(process.readAll()).trimmed();
    return result;
}

bool waitUntil(const std::function<bool()>& cond, int timeoutMs) {
    QElapsedTimer timer;
    timer.start();
    while (!cond()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QTest::qWait(50);
    }
    return true;
}

XSession& XSession::instance() {
    static XSession session;
    return session;
}

void XSession::start() {
    for (const char* tool : {"Xvfb", "xdotool", "import"}) {
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty()) {
            m_reason = QStringLiteral("%1 is not installed").arg(QLatin1String(tool));
            return;
        }
    }
    // -noreset: by default the server resets whenever its last client leaves, and refuses
    // connections meanwhile; every program start of the suite would race that.
    // Another suite or a developer's session may hold a display: take the first free one.
    for (int n = 90; n < 160; ++n) {
        const QString display = QStringLiteral(":%1").arg(n);
        if (QFile::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(n)) ||
            QFile::exists(QStringLiteral("/tmp/.X%1-lock").arg(n)))
            continue;
        auto xvfb = std::make_unique<QProcess>();
        xvfb->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        xvfb->setStandardOutputFile(QProcess::nullDevice());
        xvfb->start(QStringLiteral("Xvfb"),
                    {display, QStringLiteral("-screen"), QStringLiteral("0"),
                     QStringLiteral("1024x768x24"), QStringLiteral("-nolisten"),
                     QStringLiteral("tcp"), QStringLiteral("-noreset")});
        if (!xvfb->waitForStarted(10000))
            continue;
        m_display = display;
        // Ready once a client can talk to it; an Xvfb that lost a race for the display exits.
        const bool ready = waitUntil(
            [&] {
                return xvfb->state() != QProcess::Running ||
                       runTool(QStringLiteral("xdotool"), {QStringLiteral("getmouselocation")},
                               5000)
                               .exitCode == 0;
            },
            20000);
        if (ready && xvfb->state() == QProcess::Running) {
            m_xvfb = std::move(xvfb);
            m_reason.clear();
            QDir().mkpath(shotsFolder());
            return;
        }
        xvfb->kill();
        xvfb->waitForFinished(5000);
    }
    m_display.clear();
    m_reason = QStringLiteral("no free display for Xvfb between :90 and :159");
}

void XSession::stop() {
    if (!m_xvfb)
        return;
    m_xvfb->terminate();
    if (!m_xvfb->waitForFinished(5000)) {
        m_xvfb->kill();
        m_xvfb->waitForFinished(5000);
    }
    m_xvfb.reset();
    m_reason = QStringLiteral("stopped");
}

QStringList XSession::windows(const QString& nameRegex) const {
    ToolResult r = runTool(QStringLiteral("xdotool"),
                           {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                            QStringLiteral("--name"), nameRegex});
    return r.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QString XSession::windowName(const QString& id) const {
    return runTool(QStringLiteral("xdotool"), {QStringLiteral("getwindowname"), id}).out;
}

QString XSession::focus(const QString& nameRegex) const {
    // Without a window manager the focus is set directly. A window that has just been mapped
    // may refuse it for a moment, and Qt may replace a native window right after showing it,
    // so the window is looked up again on every try.
    for (int attempt = 0; attempt < 20; ++attempt) {
        const QStringList ids = windows(nameRegex);
        if (!ids.isEmpty()) {
            const QString id = ids.last();
            runTool(QStringLiteral("xdotool"),
                    {QStringLiteral("windowfocus"), QStringLiteral("--sync"), id}, 3000);
            if (runTool(QStringLiteral("xdotool"), {QStringLiteral("getwindowfocus")}).out == id)
                return id;
        }
        QTest::qWait(250);
    }
    return {};
}

bool XSession::press(const QString& nameRegex, const QString& keys) const {
    if (focus(nameRegex).isEmpty())
        return false;
    return runTool(QStringLiteral("xdotool"),
                   QStringList{QStringLiteral("key")} + keys.split(QLatin1Char(' ')))
               .exitCode == 0;
}

QString XSession::shot(const QString& id, const QString& name) const {
    const QString path = shotsFolder() + QLatin1Char('/') + name + QStringLiteral(".png");
    // Let the window finish painting what the last event changed.
    QTest::qWait(300);
    runTool(QStringLiteral("import"), {QStringLiteral("-window"), id, path}, 30000);
    return path;
}

QString shotsFolder() {
    return QStringLiteral(R8_E2E_SHOTS_DIR);
}
