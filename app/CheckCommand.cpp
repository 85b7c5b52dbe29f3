#include "app/CheckCommand.h"

#include "app/options/StartOptions.h"
#include "datacheck/HeadlessCheck.h"
#include "platform/FileNames.h"
#include "platform/Rnd.h"

#include <QDir>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>

#include <sys/ioctl.h>
#include <unistd.h>

namespace {

volatile std::sig_atomic_t g_stopSignal = 0;

void requestStop(int signal) {
    g_stopSignal = signal;
}

// SIGINT and SIGTERM stop the scan at its next file instead of ending the process, so the
// entries found so far are still printed. Reads and writes restart after the handler.
void catchStopSignals() {
    struct sigaction action {};
    action.sa_handler = requestStop;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
}

void write(FILE* stream, QByteArrayView bytes) {
    std::fwrite(bytes.data(), 1, std::size_t(bytes.size()), stream);
    std::fflush(stream);
}

int terminalColumns(int fd) {
    struct winsize size {};
    if (::ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        return size.ws_col;
    return 80;
}

// The folder as an absolute path: the JSON names it, and the scan does not depend on the
// current folder.
QByteArray absoluteFolder(const QByteArray& folder) {
    if (folder.startsWith('/'))
        return folder;
    QByteArray current(4096, '\0');
    while (::getcwd(current.data(), std::size_t(current.size())) == nullptr) {
        if (errno != ERANGE)
            return folder.isEmpty() ? QByteArray(".") : folder;
        current.resize(current.size() * 2);
    }
    current.truncate(qsizetype(std::strlen(current.constData())));
    if (folder.isEmpty() || folder == ".")
        return current;
    return current + (current.endsWith('/') ? "" : "/") + folder;
}

} // namespace

int runCheckCommand(const StartOptions& options) {
    catchStopSignals();
    Randomize(secondsSinceMidnight());

    HeadlessConsole console;
    // Entries reach a terminal as they are found; into a file or a pipe they go through
    // stdio's buffer. Standard error's lines are flushed at once.
    const bool outIsTerminal = ::isatty(STDOUT_FILENO) == 1;
    console.out = [outIsTerminal](QByteArrayView bytes) {
        std::fwrite(bytes.data(), 1, std::size_t(bytes.size()), stdout);
        if (outIsTerminal && bytes.endsWith('\n'))
            std::fflush(stdout);
    };
    console.err = [](QByteArrayView bytes) { write(stderr, bytes); };
    console.errIsTerminal = ::isatty(STDERR_FILENO) == 1;
    console.terminalColumns = console.errIsTerminal ? terminalColumns(STDERR_FILENO) : 80;
    console.nowMs = [] {
        return std::int64_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::steady_clock::now().time_since_epoch())
                                .count());
    };
    console.stopSignal = [] { return int(g_stopSignal); };
    console.nextRandom = [] { return Rnd(); };

    const int status =
        runHeadlessCheck(QDir::cleanPath(pathFromNative(absoluteFolder(options.folder))),
                         {.save = options.save, .json = options.json}, console);
    // A list cut short by a full disk must not pass for a whole one.
    const bool flushed = std::fflush(stdout) == 0;
    const int reason = errno;
    if (!flushed || std::ferror(stdout)) {
        write(stderr, QStringLiteral("R8Ired: cannot write standard output: %1\n")
                          .arg(QString::fromLocal8Bit(std::strerror(flushed ? EIO : reason)))
                          .toUtf8());
        if (status < 128)
            return kCheckFailed;
    }
    return status;
}
