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

// One Xvfb server for the whole suite, with the xdotool and ImageMagick calls the tests use.
// No window manager runs: windows are found by name and given the keyboard focus directly.
class XSession {
public:
    static XSession& instance();

    // Empty when the session runs; otherwise why it could not start.
    const QString& unavailableReason() const { return m_reason; }
    QString display() const { return m_display; }

    void start();
    void stop();

    // Visible windows whose name matches an extended regular expression.
    QStringList windows(const QString& nameRegex) const;
    QString windowName(const QString& id) const;
    // Gives the window whose name matches the keyboard focus and types a key sequence such as
    // "alt+1" or "y"; several keys are separated by spaces.
    bool press(const QString& nameRegex, const QString& keys) const;
    // The window as a PNG under the screenshot folder; returns the file's path.
    QString shot(const QString& id, const QString& name) const;

private:
    // The id of the window that now has the focus; empty when it could not be given.
    QString focus(const QString& nameRegex) const;

    std::unique_ptr<QProcess> m_xvfb;
    QString m_display;
    QString m_reason = QStringLiteral("not started");
};

// Folder for the screenshots that the suite keeps.
QString shotsFolder();
