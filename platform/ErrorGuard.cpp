#include "platform/ErrorGuard.h"

#include "platform/WindowServices.h"

#include <QApplication>

#include <cstdio>
#include <cstdlib>

namespace {

std::function<void(int)>& exitHook() {
    static std::function<void(int)> hook;
    return hook;
}

} // namespace

void setFatalExitHook(std::function<void(int)> hook) {
    exitHook() = std::move(hook);
}

void reportUnhandledError(int number, const QString& description) {
    // Over the window in use, so that the report is not hidden behind it.
    windowServices().messageBox(QApplication::activeWindow(),
                                QStringLiteral("实时错误 '%1':\n\n%2").arg(number).arg(description),
                                QStringLiteral("R8Ired"), BoxStyle::Warning);
    if (exitHook())
        exitHook()(number);
    // Every write of ours is atomic, so nothing is lost by leaving at once.
    std::fflush(nullptr);
    std::_Exit(1);
}
