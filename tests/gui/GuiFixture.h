#pragma once

#include "platform/widgets/FormBuilder.h"
#include "tests/support/ScriptedWindowServices.h"

#include <QByteArray>
#include <QString>
#include <QWidget>
#include <gtest/gtest.h>
#include <memory>
#include <stdexcept>

// Thrown by the fatal-exit hook: the unhandled-error report was shown and the program would
// have ended.
struct FatalExit : std::runtime_error {
    explicit FatalExit(int n) : std::runtime_error("fatal exit"), number(n) {}
    int number;
};

// Every GUI test runs in the one game folder that the process started in (the working folder
// is fixed when CApp is first created); the fixture empties it before each test.
class GuiTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    static QString gameFolder();
    static QString gamePath(const QString& name);
    static void writeFile(const QString& name, const QByteArray& bytes);
    static QByteArray readFile(const QString& name);
    static QString iniValue(const QString& section, const QString& key);

    // Runs Main inside the guard; true when it ended in the unhandled-error report.
    bool startProgram();
    // The visible top-level window whose objectName is name, or null.
    static QWidget* topLevel(const QString& name);
    template <class T> static T* child(QWidget* window, const char* name) {
        return window ? window->findChild<T*>(QString::fromLatin1(name)) : nullptr;
    }
    static void click(QWidget* window, const char* button);
    static void closeAllWindows();

    std::unique_ptr<ScriptedWindowServices> boxes;
};

inline const char* variantName(Variant v) {
    return v == Variant::Unicode ? "Unicode" : "Ansi";
}

// Every window behaviour holds in both variants: the one parameter set of the window suites.
inline auto bothVariants() {
    return ::testing::Values(Variant::Ansi, Variant::Unicode);
}

inline std::string variantParamName(const ::testing::TestParamInfo<Variant>& info) {
    return variantName(info.param);
}
