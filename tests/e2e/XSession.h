#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

// Output of one helper program run to its end.
struct ToolResult {
    bool finished = false;
    int exitCode = -1;
    QString out;
};

// Runs a helper program with the session's display and waits for it, at most timeoutMs.
ToolResult runTool(const QString& program, const QStringList& args, int timeoutMs = 15000);

// Polls cond every 50 ms, handling events in between, until it holds or timeoutMs pass.
bool waitUntil(const std::function<bool()>& cond, int timeoutMs);

// Geometry of a window in root coordinates.
struct WindowRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    int centreX() const { return x + width / 2; }
    int centreY() const { return y + height / 2; }
};

// One Xvfb server for the whole suite with a window manager managing it, as on a user's
// desktop, and the xdotool, xprop and ImageMagick calls the tests use. The window manager is
// openbox unless R8_E2E_WM names xfwm4 or mutter (run with its own session bus, as a desktop
// session would give it).
class XSession {
public:
    static XSession& instance();

    // Empty when the session runs; otherwise why it could not start.
    const QString& unavailableReason() const { return m_reason; }
    QString display() const { return m_display; }
    // The window manager's program name.
    static QString windowManager();

    void start();
    void stop();

    // Visible windows whose name matches an extended regular expression.
    QStringList windows(const QString& nameRegex) const;
    QString windowName(const QString& id) const;
    // Gives the window whose name matches the keyboard focus and types a key sequence such as
    // "alt+1" or "y"; several keys are separated by spaces.
    bool press(const QString& nameRegex, const QString& keys) const;
    // Types keys into whatever window has the focus, as a user who never touches the mouse.
    bool type(const QString& keys) const;
    // The window the window manager has made active; empty when none.
    QString activeWindow() const;
    // Asks the window manager to minimise the window, or to restore and activate it.
    bool minimise(const QString& id) const;
    bool activate(const QString& id) const;
    // The other two ways a desktop closes a window besides Alt+F4: a click on the title bar's
    // close button (the rightmost of openbox's frame) and a taskbar's or pager's close request
    // (_NET_CLOSE_WINDOW).
    bool clickCloseButton(const QString& id) const;
    bool requestClose(const QString& id) const;
    // Client windows from bottom to top, as the window manager stacks them.
    QStringList stacking() const;
    // One property of a window as xprop prints it ("NAME(TYPE) = ..." or "not found").
    QString property(const QString& id, const QString& name) const;
    WindowRect geometry(const QString& id) const;
    // The client area in root coordinates, without the frame (xwininfo).
    WindowRect clientRect(const QString& id) const;
    WindowRect screen() const;
    // The window's client area as a PNG under the screenshot folder; returns the file's path.
    QString shot(const QString& id, const QString& name) const;
    // The window with the window manager's frame, as a user sees it.
    QString framedShot(const QString& id, const QString& name) const;

private:
    // The id of the window that now has the focus; empty when it could not be given.
    QString focus(const QString& nameRegex) const;

    bool startWindowManager();

    std::unique_ptr<QProcess> m_xvfb;
    std::unique_ptr<QProcess> m_wm;
    std::unique_ptr<QProcess> m_bus;
    QString m_display;
    QString m_reason = QStringLiteral("not started");
};

// Folder for the screenshots that the suite keeps.
QString shotsFolder();
