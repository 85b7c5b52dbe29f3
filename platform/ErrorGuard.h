#pragma once

#include <QString>
#include <exception>
#include <functional>

#include "platform/AppError.h"

// Shows the unhandled-error report (number and description, titled "R8Ired") and ends the
// process.
[[noreturn]] void reportUnhandledError(int number, const QString& description);

// Tests replace the process exit; the hook must not return normally (throw from it).
void setFatalExitHook(std::function<void(int)> hook);

// Qt can't unwind an exception through its event loop, so every entry point and slot body
// goes through here.
template <class F> void guarded(F&& body) {
    try {
        body();
    } catch (const AppError& e) {
        reportUnhandledError(e.number(), e.description());
    } catch (const std::bad_alloc&) {
        reportUnhandledError(7, QStringLiteral("内存溢出"));
    }
}
