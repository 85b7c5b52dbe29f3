/*
 * Compares name by content against the three Unicode descriptions' formName and returns a new
 * window with no parent, or null; name must not be null.
 */
#include "app/forms/FormsEntry.h"

#include "app/MainWindow.h"
#include "datacheck/ui/DetectPakWindow.h"
#include "update/ui/UpdateWindow.h"

#include <string_view>

QWidget* r8CreateForm(const char* name) {
    const std::string_view wanted(name);
    if (wanted == fmMainDesc().formName)
        return new MainWindow(fmMainDesc());
    if (wanted == fmDetectPakDesc().formName)
        return new DetectPakWindow(fmDetectPakDesc());
    if (wanted == fmUpdateDesc().formName)
        return new UpdateWindow(fmUpdateDesc());
    return nullptr;
}
