#pragma once

#include <QProcess>
#include <QString>

// The built executable running in a game folder on the suite's display. Ended (killed) when
// the object goes, so a failed test leaves no program behind.
class AppRun {
public:
    // binDir holds R8Ired and its libraries; home receives the per-user files. The program
    // starts in workingFolder with args on its command line.
    AppRun(const QString& binDir, const QString& workingFolder, const QString& home,
           const QStringList& args = {});
    ~AppRun();
    AppRun(const AppRun&) = delete;
    AppRun& operator=(const AppRun&) = delete;

    bool isRunning();
    bool waitExit(int timeoutMs);
    int exitCode() const { return m_process.exitCode(); }
    // What the program printed, for failure messages.
    QString output();

    // Id of a visible window whose name matches; empty after timeoutMs or when the program ended.
    QString waitWindow(const QString& nameRegex, int timeoutMs = 30000);
    bool waitNoWindow(const QString& nameRegex, int timeoutMs = 30000);

private:
    QProcess m_process;
    QString m_output;
};
