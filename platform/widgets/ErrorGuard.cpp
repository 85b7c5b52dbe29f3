#include "platform/widgets/ErrorGuard.h"

#include "platform/AppError.h"
#include "platform/widgets/ModalOrder.h"
#include "platform/widgets/WindowServices.h"

#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <new>

namespace {

std::function<void(int)>& exitHook() {
    static std::function<void(int)> hook;
    return hook;
}

// Set while the test hook's exception leaves: the guards it passes on its way out must not
// take it for another unhandled error.
bool g_leaving = false;

QString automationText() {
    return QStringLiteral("自动化错误");
}

QString exceptionText(const char* what) {
    const QString text = QString::fromUtf8(what ? what : "").trimmed();
    return text.isEmpty() ? automationText() : text;
}

[[noreturn]] void terminateReport() {
    // A second terminate while the report is up (it failed itself) must still end the process.
    static bool reporting = false;
    if (reporting)
        std::abort();
    reporting = true;
    if (std::current_exception()) {
        try {
            throw;
        } catch (...) {
            reportCurrentException();
        }
    }
    reportUnhandledError(kErrAutomation, automationText());
}

} // namespace

void setFatalExitHook(std::function<void(int)> hook) {
    exitHook() = std::move(hook);
    g_leaving = false;
}

void reportUnhandledError(int number, const QString& description) {
    // Over the window in use, so that the report is not hidden behind it.
    windowServices().messageBox(QApplication::activeWindow(),
                                QStringLiteral("实时错误 '%1':\n\n%2").arg(number).arg(description),
                                QStringLiteral("R8Ired"), BoxStyle::Warning);
    if (exitHook()) {
        g_leaving = true;
        exitHook()(number);
    }
    // Every write of ours is atomic, so nothing is lost by leaving at once.
    std::fflush(nullptr);
    std::_Exit(1);
}

void reportCurrentException() {
    if (g_leaving)
        throw;
    try {
        throw;
    } catch (const AppError& e) {
        reportUnhandledError(e.number(), e.description());
    } catch (const std::bad_alloc&) {
        reportUnhandledError(kErrOutOfMemory, QStringLiteral("内存溢出"));
    } catch (const std::exception& e) {
        reportUnhandledError(kErrAutomation, exceptionText(e.what()));
    } catch (...) {
        reportUnhandledError(kErrAutomation, automationText());
    }
}

GuardedApplication::GuardedApplication(int& argc, char** argv) : QApplication(argc, argv) {
    installModalOrder();
}

bool GuardedApplication::notify(QObject* receiver, QEvent* event) {
    bool handled = false;
    guarded([&] { handled = QApplication::notify(receiver, event); });
    return handled;
}

void installTerminateReport() {
    std::set_terminate(terminateReport);
}
