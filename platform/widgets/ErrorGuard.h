#pragma once

#include <QApplication>
#include <QString>
#include <exception>
#include <functional>

#include "platform/AppError.h"

// Shows the unhandled-error report (number and description, titled "R8Ired") and ends the
// process.
[[noreturn]] void reportUnhandledError(int number, const QString& description);

// Tests replace the process exit; the hook must not return normally (throw from it).
void setFatalExitHook(std::function<void(int)> hook);

// The report for an exception that is not the program's own error: its text where it has
// one. Call from inside a catch block only.
[[noreturn]] void reportCurrentException();

// Qt can't unwind an exception through its event loop, so every entry point and slot body
// goes through here. Whatever escapes the body ends in the report, whatever its type.
template <class F> void guarded(F&& body) {
    try {
        body();
    } catch (const AppError& e) {
        reportUnhandledError(e.number(), e.description());
    } catch (...) {
        reportCurrentException();
    }
}

// The program's application object: an exception that escapes any event handler, ours or
// Qt's, reaches the report here instead of unwinding through the event loop. Its modal windows
// keep their owners behind them (ModalOrder.h).
class GuardedApplication : public QApplication {
public:
    GuardedApplication(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
};

// The last resort for an exception that no guard can catch (one thrown through a function
// that may not throw): std::terminate shows the report too.
void installTerminateReport();
