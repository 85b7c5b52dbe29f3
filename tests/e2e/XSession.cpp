/*
 * Runs a private X server (Xvfb) and a window manager for the end-to-end tests, and drives and
 * inspects their windows through command-line X tools, each started by runTool with DISPLAY
 * pointed at that server. XSession is one shared object: start checks that every tool is
 * installed, starts Xvfb, reads the display it picked, waits until a client can talk to it, then
 * starts the window manager (with a private session bus for any manager but openbox), and leaves a
 * reason in m_reason on any failure. stop ends the manager, the bus and then the server. Queries
 * parse the tools' text output, and actions go through the window manager as a user's would.
 * waitUntil polls with QTest::qWait, so Qt events keep being handled while a test waits.
 */
#include "tests/e2e/XSession.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

// Runs one tool to completion with stdout and stderr merged; a program that does not start, or
// does not finish within timeoutMs, yields the result as constructed, with none of its fields set
// here.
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
    // The timed-out tool is killed and reaped, so no tool outlives the call that ran it.
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished(5000);
        return result;
    }
    // A crashed tool leaves finished false, while its exit code is still copied.
    result.finished = process.exitStatus() == QProcess::NormalExit;
    result.exitCode = process.exitCode();
    // Trimming drops the trailing newline, so a window id from a tool compares equal to an id from
    // another tool.
    result.out = QString::fromUtf8(process.readAll()).trimmed();
    return result;
}

// The condition is tried before any wait, so one that already holds returns at once; with a 100 ms
// timeout it is tried at about 0, 50, 100 and 150 ms, and the call gives up after that fourth try.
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

// Built on first use; every caller shares this one session and its processes.
XSession& XSession::instance() {
    static XSession session;
    return session;
}

QString XSession::windowManager() {
    // R8_E2E_WM names the manager's executable; unset or empty means openbox.
    const QString wm = qEnvironmentVariable("R8_E2E_WM");
    return wm.isEmpty() ? QStringLiteral("openbox") : wm;
}

void XSession::start() {
    QStringList tools{QStringLiteral("Xvfb"),   QStringLiteral("xdotool"),
                      QStringLiteral("xprop"),  QStringLiteral("xwininfo"),
                      QStringLiteral("wmctrl"), QStringLiteral("import"),
                      windowManager()};
    // Only xfwm4 and mutter are started on a session bus, so only they need dbus-daemon.
    if (windowManager() != QStringLiteral("openbox"))
        tools << QStringLiteral("dbus-daemon");
    // The first missing tool sets the reason, and nothing is started, leaving the display empty.
    for (const QString& tool : tools) {
        if (QStandardPaths::findExecutable(tool).isEmpty()) {
            m_reason = QStringLiteral("%1 is not installed").arg(tool);
            return;
        }
    }
    // -noreset: by default the server resets whenever its last client leaves, and refuses
    // connections meanwhile; every program start of the suite would race that.
    // Other suites (the window-manager runs) or a developer's session may hold displays:
    // -displayfd lets the server take the first free one itself and name it, so suites
    // started together never race for the same one.
    auto xvfb = std::make_unique<QProcess>();
    // Only stdout is read, so the display number can be read from it while the server's errors
    // still reach the test's stderr.
    xvfb->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    xvfb->start(QStringLiteral("Xvfb"),
                {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                 QStringLiteral("0"), QStringLiteral("1024x768x24"), QStringLiteral("-nolisten"),
                 QStringLiteral("tcp"), QStringLiteral("-noreset")});
    // The wait ends on the first line or on the server's exit; canReadLine is asked again to tell
    // the two apart.
    if (!xvfb->waitForStarted(10000) ||
        !waitUntil([&] { return xvfb->canReadLine() || xvfb->state() != QProcess::Running; },
                   20000) ||
        !xvfb->canReadLine()) {
        xvfb->kill();
        xvfb->waitForFinished(5000);
        m_reason = QStringLiteral("Xvfb did not start");
        return;
    }
    // With -displayfd 1 the server writes its display number, e.g. "1", which becomes ":1".
    m_display = QLatin1Char(':') + QString::fromLatin1(xvfb->readLine()).trimmed();
    // Ready once a client can talk to it.
    const bool ready = waitUntil(
        [&] {
            // A server that has exited ends the wait early; the check after the wait then turns
            // that into a failure.
            return xvfb->state() != QProcess::Running ||
                   runTool(QStringLiteral("xdotool"), {QStringLiteral("getmouselocation")}, 5000)
                           .exitCode == 0;
        },
        20000);
    // Moved into the member before the check, so stop() can end a server that did not answer.
    m_xvfb = std::move(xvfb);
    if (!ready || m_xvfb->state() != QProcess::Running) {
        stop();
        m_display.clear();
        m_reason = QStringLiteral("Xvfb did not answer");
        return;
    }
    // A manager that fails to start takes the server down with it, so a session is either whole or
    // absent.
    if (!startWindowManager()) {
        stop();
        m_display.clear();
        m_reason = windowManager() + QStringLiteral(" did not start");
        return;
    }
    // An empty reason marks the session usable.
    m_reason.clear();
    QDir().mkpath(shotsFolder());
}

// True only if the manager is still running and has set _NET_SUPPORTING_WM_CHECK on the root
// window; the static folders last for the whole run and are shared by every start.
bool XSession::startWindowManager() {
    // Debian's configuration, not the developer's own: empty configuration folders.
    static QTemporaryDir config;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), m_display);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), config.path());
    env.insert(QStringLiteral("XDG_CACHE_HOME"), config.path());
    env.insert(QStringLiteral("XDG_DATA_HOME"), config.path());
    const QString wm = windowManager();
    QStringList args;
    if (wm == QStringLiteral("openbox")) {
        args = {QStringLiteral("--sm-disable")};
    } else {
        // xfwm4 reads its settings over the session bus and mutter wants one too; a session
        // of their own, ended with them. XDG_RUNTIME_DIR must be private to its owner.
        static QTemporaryDir runtime;
        // Owner-only permissions, as the comment above asks.
        QFile::setPermissions(runtime.path(),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
        m_bus = std::make_unique<QProcess>();
        m_bus->setProcessEnvironment(env);
        m_bus->start(QStringLiteral("dbus-daemon"),
                     {QStringLiteral("--session"), QStringLiteral("--nofork"),
                      QStringLiteral("--print-address=1")});
        // --print-address=1 makes the address the first line of stdout; on failure m_bus is kept,
        // so the stop() that start then calls ends it.
        if (!m_bus->waitForStarted(10000) ||
            !waitUntil([&] { return m_bus->canReadLine() || m_bus->state() != QProcess::Running; },
                       10000) ||
            !m_bus->canReadLine())
            return false;
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                   QString::fromUtf8(m_bus->readLine()).trimmed());
        // xfwm4 runs without its compositor and session client; any other manager on this branch
        // gets mutter's --x11 and --sm-disable.
        if (wm == QStringLiteral("xfwm4"))
            args = {QStringLiteral("--sm-client-disable"), QStringLiteral("--compositor=off")};
        else
            args = {QStringLiteral("--x11"), QStringLiteral("--sm-disable")};
    }
    m_wm = std::make_unique<QProcess>();
    m_wm->setProcessEnvironment(env);
    m_wm->setProcessChannelMode(QProcess::MergedChannels);
    // With channels merged and stdout sent to the null device, all of the manager's output is
    // dropped.
    m_wm->setStandardOutputFile(QProcess::nullDevice());
    m_wm->start(wm, args);
    if (!m_wm->waitForStarted(10000))
        return false;
    // Running once it has announced itself on the root window.
    return waitUntil(
               [&] {
                   // A manager that exits ends the wait early, and the state check after it makes
                   // that a failure.
                   return m_wm->state() != QProcess::Running ||
                          runTool(
                              QStringLiteral("xprop"),
                              {QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")})
                              .out.contains(QStringLiteral("window id"));
               },
               20000) &&
           m_wm->state() == QProcess::Running;
}

// Ends the manager, then the bus, then the server, each with terminate and, after 5 s, kill; the
// reason becomes "stopped" only if a server existed.
void XSession::stop() {
    if (m_wm) {
        m_wm->terminate();
        if (!m_wm->waitForFinished(5000)) {
            m_wm->kill();
            m_wm->waitForFinished(5000);
        }
        m_wm.reset();
    }
    if (m_bus) {
        m_bus->terminate();
        if (!m_bus->waitForFinished(5000)) {
            m_bus->kill();
            m_bus->waitForFinished(5000);
        }
        m_bus.reset();
    }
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

// Only mapped windows whose name matches the regular expression, as decimal ids, one per line; no
// match gives an empty list.
QStringList XSession::windows(const QString& nameRegex) const {
    ToolResult r = runTool(QStringLiteral("xdotool"),
                           {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                            QStringLiteral("--name"), nameRegex});
    return r.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QString XSession::windowName(const QString& id) const {
    return runTool(QStringLiteral("xdotool"), {QStringLiteral("getwindowname"), id}).out;
}

// Up to 20 tries 250 ms apart, about 5 s in all; the last matching id is taken, and success needs
// both the active window and the input focus to be that id.
QString XSession::focus(const QString& nameRegex) const {
    // Asked of the window manager, as a click on the window would. A window that has just
    // been mapped may not be managed yet, and Qt may replace a native window right after
    // showing it, so the window is looked up again on every try.
    for (int attempt = 0; attempt < 20; ++attempt) {
        const QStringList ids = windows(nameRegex);
        if (!ids.isEmpty()) {
            const QString id = ids.last();
            activate(id);
            if (activeWindow() == id &&
                runTool(QStringLiteral("xdotool"), {QStringLiteral("getwindowfocus")}).out == id)
                return id;
        }
        QTest::qWait(250);
    }
    return {};
}

bool XSession::type(const QString& keys) const {
    // Keys are split on spaces into separate arguments, e.g. "alt+F4 Return" becomes key alt+F4
    // Return.
    return runTool(QStringLiteral("xdotool"),
                   QStringList{QStringLiteral("key")} + keys.split(QLatin1Char(' ')))
               .exitCode == 0;
}

QString XSession::activeWindow() const {
    const ToolResult r = runTool(QStringLiteral("xdotool"), {QStringLiteral("getactivewindow")});
    // Empty when xdotool fails, as when no window is active.
    return r.exitCode == 0 ? r.out : QString();
}

bool XSession::minimise(const QString& id) const {
    return runTool(QStringLiteral("xdotool"),
                   {QStringLiteral("windowminimize"), QStringLiteral("--sync"), id}, 5000)
               .exitCode == 0;
}

bool XSession::activate(const QString& id) const {
    return runTool(QStringLiteral("xdotool"),
                   {QStringLiteral("windowactivate"), QStringLiteral("--sync"), id}, 3000)
               .exitCode == 0;
}

// Clicks where a close button at the right end of the title bar would be; with x 100, width 300,
// right frame 1 and top frame 24 at y 50, it clicks at 390, 38.
bool XSession::clickCloseButton(const QString& id) const {
    // The client's place on the screen (xwininfo, unlike xdotool, reports it without the
    // frame's offset) and the frame around it: left, right, top, bottom.
    const QString info = runTool(QStringLiteral("xwininfo"), {QStringLiteral("-id"), id}).out;
    // A missing field reads as -1, so the check below refuses to click anywhere.
    auto field = [&](const QString& name) {
        const qsizetype at = info.indexOf(name);
        return at < 0
                   ? -1
                   : info.mid(at + name.size()).section(QLatin1Char('\n'), 0, 0).trimmed().toInt();
    };
    const int x = field(QStringLiteral("Absolute upper-left X:"));
    const int y = field(QStringLiteral("Absolute upper-left Y:"));
    const int width = field(QStringLiteral("Width:"));
    const QStringList extents = property(id, QStringLiteral("_NET_FRAME_EXTENTS"))
                                    .section(QLatin1Char('='), 1)
                                    .split(QLatin1Char(','));
    // A client whose top-left corner is off the screen's left or top edge is refused as well.
    if (x < 0 || y < 0 || width <= 0 || extents.size() != 4)
        return false;
    const int right = extents[1].trimmed().toInt();
    const int top = extents[2].trimmed().toInt();
    // The button's middle: half the title bar's height up, its own half width (about 11
    // pixels with the margin) in from the frame's right edge.
    const int buttonX = x + width + right - 11;
    const int buttonY = y - top / 2;
    return runTool(QStringLiteral("xdotool"),
                   {QStringLiteral("mousemove"), QString::number(buttonX), QString::number(buttonY),
                    QStringLiteral("click"), QStringLiteral("1")})
               .exitCode == 0;
}

// Asks the window manager to close the window (-i takes the id as a number), as its close button
// would; the program may still refuse.
bool XSession::requestClose(const QString& id) const {
    return runTool(QStringLiteral("wmctrl"), {QStringLiteral("-i"), QStringLiteral("-c"), id})
               .exitCode == 0;
}

// xprop lists the managed windows bottom to top after a '#' as hexadecimal ids; each becomes
// decimal to match xdotool's ids, parts that do not parse are skipped, and output with no '#'
// gives an empty list.
QStringList XSession::stacking() const {
    const QString out =
        runTool(QStringLiteral("xprop"),
                {QStringLiteral("-root"), QStringLiteral("_NET_CLIENT_LIST_STACKING")})
            .out;
    QStringList ids;
    const qsizetype hash = out.indexOf(QLatin1Char('#'));
    if (hash < 0)
        return ids;
    for (const QString& part : out.mid(hash + 1).split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        bool ok = false;
        const qulonglong id = part.trimmed().toULongLong(&ok, 16);
        if (ok)
            ids << QString::number(id);
    }
    return ids;
}

QString XSession::property(const QString& id, const QString& name) const {
    return runTool(QStringLiteral("xprop"), {QStringLiteral("-id"), id, name}).out;
}

WindowRect XSession::geometry(const QString& id) const {
    WindowRect rect;
    const QString out = runTool(QStringLiteral("xdotool"), {QStringLiteral("getwindowgeometry"),
                                                            QStringLiteral("--shell"), id})
                            .out;
    // --shell prints KEY=value lines; any other line, and any other key, is ignored, leaving that
    // field of the rect as it was built.
    for (const QString& line : out.split(QLatin1Char('\n'))) {
        const QStringList kv = line.split(QLatin1Char('='));
        if (kv.size() != 2)
            continue;
        const int value = kv[1].toInt();
        if (kv[0] == QStringLiteral("X"))
            rect.x = value;
        else if (kv[0] == QStringLiteral("Y"))
            rect.y = value;
        else if (kv[0] == QStringLiteral("WIDTH"))
            rect.width = value;
        else if (kv[0] == QStringLiteral("HEIGHT"))
            rect.height = value;
    }
    return rect;
}

// The client area's place on the screen without the frame; a missing field reads as 0 here, not -1
// as in clickCloseButton.
WindowRect XSession::clientRect(const QString& id) const {
    const QString info = runTool(QStringLiteral("xwininfo"), {QStringLiteral("-id"), id}).out;
    auto field = [&](const QString& name) {
        const qsizetype at = info.indexOf(name);
        return at < 0
                   ? 0
                   : info.mid(at + name.size()).section(QLatin1Char('\n'), 0, 0).trimmed().toInt();
    };
    WindowRect rect;
    rect.x = field(QStringLiteral("Absolute upper-left X:"));
    rect.y = field(QStringLiteral("Absolute upper-left Y:"));
    rect.width = field(QStringLiteral("Width:"));
    rect.height = field(QStringLiteral("Height:"));
    return rect;
}

WindowRect XSession::screen() const {
    // xdotool prints "width height"; a missing part reads as 0.
    const QStringList size =
        runTool(QStringLiteral("xdotool"), {QStringLiteral("getdisplaygeometry")})
            .out.split(QLatin1Char(' '));
    WindowRect rect;
    rect.width = size.value(0).toInt();
    rect.height = size.value(1).toInt();
    return rect;
}

// Keys are sent only once a matching window has both activation and focus; otherwise nothing is
// typed and false is returned.
bool XSession::press(const QString& nameRegex, const QString& keys) const {
    if (focus(nameRegex).isEmpty())
        return false;
    return type(keys);
}

// Only the client area; import's result is not checked, so the path is returned even when no file
// was written.
QString XSession::shot(const QString& id, const QString& name) const {
    const QString path = shotsFolder() + QLatin1Char('/') + name + QStringLiteral(".png");
    // Let the window finish painting what the last event changed.
    QTest::qWait(300);
    runTool(QStringLiteral("import"), {QStringLiteral("-window"), id, path}, 30000);
    return path;
}

QString XSession::framedShot(const QString& id, const QString& name) const {
    const QString path = shotsFolder() + QLatin1Char('/') + name + QStringLiteral(".png");
    QTest::qWait(300);
    // -frame takes the window manager's frame in as well.
    runTool(QStringLiteral("import"),
            {QStringLiteral("-frame"), QStringLiteral("-window"), id, path}, 30000);
    return path;
}

QString shotsFolder() {
    // R8_E2E_SHOTS_DIR is set when the tests are built; start creates the folder.
    return QStringLiteral(R8_E2E_SHOTS_DIR);
}
