// The real check window's whole scan: the window of one variant is shown, its cmDetect is
// clicked from the event loop, and the time runs until lbStatus reads "检测完毕" and that is on
// screen. Also the peak memory the scan adds to the process.
//   scan_window FOLDER ansi|unicode [--cold]
// prints "ms=T cpu_ms=C rss_added_kib=K status_paints=P max_wait_ms=W entries=E", W the
// longest time the message loop went without a turn; --cold drops the page cache once the
// window is up (root only).
#include "app/FormsModule.h"
#include "appinfo/CApp.h"
#include "platform/widgets/FormBuilder.h"
#include "platform/widgets/WindowServices.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/resource.h>
#include <unistd.h>

namespace {

// A field of /proc/self/status in KiB.
long statusKib(const char* field) {
    QFile file(QStringLiteral("/proc/self/status"));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray key = QByteArray(field) + ':';
    for (const QByteArray& line : file.readAll().split('\n'))
        if (line.startsWith(key))
            return line.mid(key.size()).trimmed().split(' ').value(0).toLong();
    return -1;
}

// From here on VmHWM counts from the present resident size.
void resetPeak() {
    QFile file(QStringLiteral("/proc/self/clear_refs"));
    if (file.open(QIODevice::WriteOnly))
        file.write("5");
}

// User and system time of the process so far, all its threads.
double cpuMs() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return (double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
            double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3);
}

bool dropCaches() {
    ::sync();
    const int fd = ::open("/proc/sys/vm/drop_caches", O_WRONLY);
    const bool ok = fd >= 0 && ::write(fd, "3", 1) == 1;
    if (fd >= 0)
        ::close(fd);
    if (!ok)
        std::perror("/proc/sys/vm/drop_caches");
    return ok;
}

class PaintCounter : public QObject {
public:
    int paints = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

// The real services, timing the longest stretch in which the message loop got no turn: how
// long a click on Stop or a close could wait.
class TimedServices : public QtWindowServices {
public:
    void start() {
        m_clock.start();
        m_last = 0;
        m_longest = 0;
    }
    void processPendingMessages() override {
        lap();
        QtWindowServices::processPendingMessages();
    }
    void lap() {
        const qint64 now = m_clock.nsecsElapsed();
        m_longest = std::max(m_longest, now - m_last);
        m_last = now;
    }
    double longestMs() const { return double(m_longest) / 1e6; }

private:
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    qint64 m_longest = 0;
};

void settle(int ms) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

} // namespace

int main(int argc, char** argv) {
    const bool cold = argc == 4 && std::strcmp(argv[3], "--cold") == 0;
    if ((argc != 3 && !cold) ||
        (std::strcmp(argv[2], "ansi") != 0 && std::strcmp(argv[2], "unicode") != 0)) {
        std::fprintf(stderr, "usage: %s FOLDER ansi|unicode [--cold]\n", argv[0]);
        return 2;
    }
    // The window scans the current folder, as the program does when started there.
    if (::chdir(argv[1]) != 0) {
        std::perror(argv[1]);
        return 2;
    }
    int qtArgc = 1;
    QApplication app(qtArgc, argv);
    CApp::start(CApp::currentFolder());
    installFontSubstitutes();
    setFormsModulePath(QStringLiteral(R8_FORMS_MODULE));
    const Variant variant = std::strcmp(argv[2], "unicode") == 0 ? Variant::Unicode : Variant::Ansi;
    std::unique_ptr<QWidget> window(createForm(FormKind::DetectPak, variant));
    window->show();
    QElapsedTimer waited;
    waited.start();
    while (!(window->windowHandle() && window->windowHandle()->isExposed()) &&
           waited.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    settle(200);

    auto* cmDetect = window->findChild<QPushButton*>(QStringLiteral("cmDetect"));
    auto* status = window->findChild<QLabel*>(QStringLiteral("lbStatus"));
    auto* list = window->findChild<QListWidget*>(QStringLiteral("List1"));
    if (!cmDetect || !status || !list) {
        std::fprintf(stderr, "the check window lacks its controls\n");
        return 1;
    }
    PaintCounter paints;
    status->installEventFilter(&paints);
    if (cold && !dropCaches())
        return 1;
    resetPeak();
    const long baseKib = statusKib("VmRSS");

    TimedServices services;
    setWindowServices(&services);
    QElapsedTimer timer;
    qint64 ns = 0;
    double cpu = 0;
    QTimer::singleShot(0, cmDetect, [&] {
        cpu = cpuMs();
        timer.start();
        services.start();
        cmDetect->click();
        services.lap();
        // What the user waits for: the closing status on screen.
        status->repaint();
        ns = timer.nsecsElapsed();
        cpu = cpuMs() - cpu;
        QCoreApplication::quit();
    });
    app.exec();
    setWindowServices(nullptr);
    const long peakKib = statusKib("VmHWM");
    if (status->text() != QStringLiteral("检测完毕")) {
        std::fprintf(stderr, "the scan ended with \"%s\"\n", qPrintable(status->text()));
        return 1;
    }
    std::printf("ms=%.3f cpu_ms=%.3f rss_added_kib=%ld status_paints=%d max_wait_ms=%.3f "
                "entries=%d\n",
                double(ns) / 1e6, cpu, peakKib - baseKib, paints.paints, services.longestMs(),
                list->count());
    return 0;
}
