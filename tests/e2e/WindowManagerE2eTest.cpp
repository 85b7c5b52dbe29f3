// The program on a desktop: what the window manager is told about each window, closing with
// Alt+F4, stacking, where message boxes appear and whom they belong to, and a walk through
// every window with the keyboard alone.
#include "tests/e2e/E2eFixture.h"

#include <QDir>
#include <QTest>

#include <functional>
#include <utility>

namespace {

QStringList reportFiles(const QString& folder) {
    return QDir(folder).entryList({QStringLiteral("result*.txt")}, QDir::Files);
}

// _MOTIF_WM_HINTS as five numbers: flags, functions, decorations, input mode, status.
QList<qulonglong> motifHints(const QString& id) {
    const QString out = XSession::instance().property(id, QStringLiteral("_MOTIF_WM_HINTS"));
    QList<qulonglong> values;
    const qsizetype eq = out.indexOf(QLatin1Char('='));
    if (eq < 0)
        return values;
    for (const QString& part : out.mid(eq + 1).split(QLatin1Char(','))) {
        bool ok = false;
        const qulonglong v = part.trimmed().toULongLong(&ok, 0);
        if (ok)
            values << v;
    }
    return values;
}

// The "program specified minimum/maximum size" lines of WM_NORMAL_HINTS.
QString sizeHint(const QString& normalHints, const QString& which) {
    for (const QString& line : normalHints.split(QLatin1Char('\n')))
        if (line.contains(QStringLiteral("program specified ") + which + QStringLiteral(" size")))
            return line.section(QLatin1Char(':'), 1).trimmed();
    return {};
}

constexpr qulonglong kMwmFunctions = 1, kMwmDecorations = 2;
constexpr qulonglong kFuncAll = 1, kFuncMinimise = 8, kFuncMaximise = 16, kFuncClose = 32;
constexpr qulonglong kDecorAll = 1, kDecorMinimise = 32, kDecorMaximise = 64;

class Desktop : public E2eTest, public ::testing::WithParamInterface<bool> {
protected:
    const VariantInfo& variant() const { return GetParam() ? unicodeVariant() : ansiVariant(); }
};

} // namespace

// What each window asks of the window manager, read from the window's own properties, and
// what openbox then offers (_NET_WM_ALLOWED_ACTIONS). Every window has a fixed size and no
// maximise; only the main window may be minimised.
TEST_P(Desktop, WindowsAskForAFixedSizeAndOnlyTheMainWindowForMinimise) {
    startIn(variant());
    if (HasFatalFailure())
        return;
    XSession& x = XSession::instance();
    struct Row {
        const char* name;
        QString regex;
        const char* openKeys;
        bool minimise;
    } rows[] = {
        {"main", variant().mainWindow, nullptr, true},
        {"check", variant().checkWindow, "alt+1", false},
        {"update", variant().updateWindow, "alt+2", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.openKeys)
            press(variant().mainWindow, QLatin1String(row.openKeys));
        const QString id = expectWindow(row.regex);
        ASSERT_FALSE(id.isEmpty());

        const QList<qulonglong> mwm = motifHints(id);
        ASSERT_EQ(mwm.size(), 5) << x.property(id, "_MOTIF_WM_HINTS").toStdString();
        ASSERT_TRUE(mwm[0] & kMwmFunctions);
        ASSERT_TRUE(mwm[0] & kMwmDecorations);
        EXPECT_FALSE(mwm[1] & kFuncAll);
        EXPECT_FALSE(mwm[2] & kDecorAll);
        EXPECT_FALSE(mwm[1] & kFuncMaximise);
        EXPECT_FALSE(mwm[2] & kDecorMaximise);
        EXPECT_TRUE(mwm[1] & kFuncClose);
        EXPECT_EQ(bool(mwm[1] & kFuncMinimise), row.minimise);
        EXPECT_EQ(bool(mwm[2] & kDecorMinimise), row.minimise);

        const QString normal = x.property(id, QStringLiteral("WM_NORMAL_HINTS"));
        const QString minSize = sizeHint(normal, QStringLiteral("minimum"));
        EXPECT_FALSE(minSize.isEmpty()) << normal.toStdString();
        EXPECT_EQ(minSize, sizeHint(normal, QStringLiteral("maximum"))) << normal.toStdString();
        const WindowRect rect = x.geometry(id);
        EXPECT_EQ(minSize, QStringLiteral("%1 by %2").arg(rect.width).arg(rect.height));

        const QString allowed = x.property(id, QStringLiteral("_NET_WM_ALLOWED_ACTIONS"));
        EXPECT_FALSE(allowed.contains(QStringLiteral("_NET_WM_ACTION_MAXIMIZE")))
            << allowed.toStdString();
        EXPECT_FALSE(allowed.contains(QStringLiteral("_NET_WM_ACTION_RESIZE")))
            << allowed.toStdString();
        EXPECT_TRUE(allowed.contains(QStringLiteral("_NET_WM_ACTION_CLOSE")))
            << allowed.toStdString();

        if (row.openKeys) {
            press(row.regex, QStringLiteral("alt+F4"));
            EXPECT_TRUE(app().waitNoWindow(row.regex, 5000));
            expectActive(variant().mainWindow);
        }
    }
}

// The modal windows belong to the main window: the window manager keeps them above it even
// when the main window is asked to come to the front.
TEST_P(Desktop, ModalWindowsStayAboveTheMainWindow) {
    startIn(variant());
    if (HasFatalFailure())
        return;
    XSession& x = XSession::instance();
    const QString main = x.windows(variant().mainWindow).value(0);
    for (const auto& [keys, regex] :
         {std::pair{"alt+1", variant().checkWindow}, std::pair{"alt+2", variant().updateWindow}}) {
        SCOPED_TRACE(keys);
        press(variant().mainWindow, QLatin1String(keys));
        const QString modal = expectWindow(regex);
        ASSERT_FALSE(modal.isEmpty());
        EXPECT_EQ(transientFor(modal), main);
        x.activate(main);
        runTool(QStringLiteral("xdotool"), {QStringLiteral("windowraise"), main});
        QTest::qWait(500);
        const QStringList stack = x.stacking();
        EXPECT_GT(stack.indexOf(modal), stack.indexOf(main)) << stack.join(' ').toStdString();
        EXPECT_GE(stack.indexOf(main), 0);
        press(regex, QStringLiteral("alt+F4"));
        EXPECT_TRUE(app().waitNoWindow(regex, 5000));
        expectActive(variant().mainWindow);
    }
}

// The upgrade's questions and results belong to the main window and appear over its middle;
// Alt+F4 on a question answers No and changes nothing.
TEST_P(Desktop, BoxesAreTransientForTheMainWindowAndCentredOverIt) {
    write(QStringLiteral("kaplet.cfg"),
          QStringLiteral("[INFO]\r\nUNICODE=%1\r\n[MUSIC]\r\n1=100\r\n")
              .arg(variant().unicode ? 1 : 0)
              .toLatin1());
    start();
    XSession& x = XSession::instance();
    const QString main = expectWindow(variant().mainWindow);
    ASSERT_FALSE(main.isEmpty());
    const QByteArray before = read(QStringLiteral("kaplet.cfg"));
    const WindowRect mainRect = x.geometry(main);

    press(variant().mainWindow, QStringLiteral("alt+3"));
    // Question (Yes), information, question (dismissed with Alt+F4, so No).
    for (const char* keys : {"y", "Return", "alt+F4"}) {
        SCOPED_TRACE(keys);
        const QString box = expectWindow(kBoxName);
        ASSERT_FALSE(box.isEmpty());
        EXPECT_EQ(transientFor(box), main);
        const WindowRect rect = x.geometry(box);
        EXPECT_NEAR(rect.centreX(), mainRect.centreX(), 12);
        EXPECT_NEAR(rect.centreY(), mainRect.centreY(), 30);
        expectActive(kBoxName);
        answerBox(QLatin1String(keys));
    }
    EXPECT_TRUE(app().waitNoWindow(kBoxName, 5000));
    expectActive(variant().mainWindow);
    const QString after = decodeIni(read(QStringLiteral("kaplet.cfg")));
    EXPECT_NE(read(QStringLiteral("kaplet.cfg")), before);
    EXPECT_TRUE(iniValue(after, QStringLiteral("ITEM"), QStringLiteral("POINT")).has_value());
    EXPECT_FALSE(iniValue(after, QStringLiteral("CONFIG"), QStringLiteral("MUSIC")).has_value())
        << after.toStdString();
    EXPECT_TRUE(app().isRunning());
}

// Alt+F4 on the main window ends the program and writes nothing.
TEST_P(Desktop, AltF4OnTheMainWindowEndsTheProgram) {
    startIn(variant());
    if (HasFatalFailure())
        return;
    press(variant().mainWindow, QStringLiteral("alt+F4"));
    ASSERT_TRUE(app().waitExit(10000));
    EXPECT_EQ(app().exitCode(), 0);
    EXPECT_EQ(read(QStringLiteral("kaplet.cfg")), variantConfig(variant().unicode));
}

INSTANTIATE_TEST_SUITE_P(E2e, Desktop, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Unicode" : "Ansi"; });

// The start-up question has no owner and sits in the middle of the screen. Only an answer
// ends it: Escape, Alt+F4, the close button and a close request leave it where it is, and
// nothing is stored meanwhile.
TEST_F(E2eTest, StartUpQuestionIgnoresEveryDismissalUntilAnswered) {
    start();
    XSession& x = XSession::instance();
    const QString box = expectWindow(kBoxName);
    ASSERT_FALSE(box.isEmpty());
    const WindowRect screen = x.screen(), rect = x.geometry(box);
    EXPECT_NEAR(rect.centreX(), screen.centreX(), 12);
    EXPECT_NEAR(rect.centreY(), screen.centreY(), 30);
    expectActive(kBoxName);
    const std::pair<const char*, std::function<void()>> dismissals[] = {
        {"Escape", [&] { press(kBoxName, QStringLiteral("Escape")); }},
        {"Alt+F4", [&] { press(kBoxName, QStringLiteral("alt+F4")); }},
        {"close button", [&] { EXPECT_TRUE(x.clickCloseButton(box)); }},
        {"close request", [&] { EXPECT_TRUE(x.requestClose(box)); }},
    };
    for (const auto& [way, dismiss] : dismissals) {
        SCOPED_TRACE(way);
        dismiss();
        QTest::qWait(1000);
        EXPECT_TRUE(x.windows(kBoxName).contains(box));
        EXPECT_TRUE(x.windows(QStringLiteral("^V8urer")).isEmpty());
        EXPECT_EQ(read(QStringLiteral("kaplet.cfg")), QByteArray("\xFF\xFE", 2));
    }
    press(kBoxName, QStringLiteral("y"));
    ASSERT_FALSE(expectWindow(unicodeVariant().mainWindow).isEmpty());
    EXPECT_TRUE(waitUntil([&] { return read("kaplet.cfg") == variantConfig(true); }, 10000));
}

// A user who never touches the mouse: every window opens, works and closes by keys typed
// into whatever has the focus, and each close gives the keys back to the main window.
class KeyboardOnly : public E2eTest, public ::testing::WithParamInterface<bool> {};

TEST_P(KeyboardOnly, EveryWindowOpensWorksAndClosesWithoutAClick) {
    const bool unicode = GetParam();
    const VariantInfo& v = unicode ? unicodeVariant() : ansiVariant();
    const VariantInfo& other = unicode ? ansiVariant() : unicodeVariant();
    write(QStringLiteral("bad.pak"), QByteArray("abcd", 4));
    XSession& x = XSession::instance();
    auto type = [&](const char* keys) { EXPECT_TRUE(x.type(QLatin1String(keys))) << keys; };

    start();
    ASSERT_FALSE(expectWindow(kBoxName).isEmpty());
    expectActive(kBoxName);
    type(unicode ? "y" : "n");
    ASSERT_FALSE(expectWindow(v.mainWindow).isEmpty());
    expectActive(v.mainWindow);

    // Check window: scan, save once the scan is over, close.
    type("alt+1");
    ASSERT_FALSE(expectWindow(v.checkWindow).isEmpty());
    expectActive(v.checkWindow);
    type("alt+1");
    EXPECT_TRUE(waitUntil(
        [&] {
            type("alt+3");
            return waitUntil([&] { return !reportFiles(folder()).isEmpty(); }, 1000);
        },
        30000));
    type("alt+F4");
    EXPECT_TRUE(app().waitNoWindow(v.checkWindow, 5000));
    expectActive(v.mainWindow);

    // Update window: open and close.
    type("alt+2");
    ASSERT_FALSE(expectWindow(v.updateWindow).isEmpty());
    expectActive(v.updateWindow);
    type("alt+F4");
    EXPECT_TRUE(app().waitNoWindow(v.updateWindow, 5000));
    expectActive(v.mainWindow);

    // The upgrade's two questions, both No.
    type("alt+3");
    for (int i = 0; i < 2; ++i) {
        const QString box = expectWindow(kBoxName);
        ASSERT_FALSE(box.isEmpty());
        expectActive(kBoxName);
        type("n");
        EXPECT_TRUE(waitUntil([&] { return !x.windows(kBoxName).contains(box); }, 5000));
    }
    expectActive(v.mainWindow);

    // Switch, then the other main window takes the keys and Alt+F4 ends the program.
    type("alt+0");
    ASSERT_FALSE(expectWindow(other.mainWindow).isEmpty());
    EXPECT_TRUE(app().waitNoWindow(v.mainWindow, 5000));
    expectActive(other.mainWindow);
    type("alt+1");
    ASSERT_FALSE(expectWindow(other.checkWindow).isEmpty());
    expectActive(other.checkWindow);
    type("alt+F4");
    EXPECT_TRUE(app().waitNoWindow(other.checkWindow, 5000));
    expectActive(other.mainWindow);
    type("alt+F4");
    ASSERT_TRUE(app().waitExit(10000));
    EXPECT_EQ(app().exitCode(), 0);
    EXPECT_EQ(reportFiles(folder()).size(), 1);
    EXPECT_EQ(read(QStringLiteral("kaplet.cfg")), variantConfig(!unicode));
}

INSTANTIATE_TEST_SUITE_P(E2e, KeyboardOnly, ::testing::Values(false, true), [](const auto& info) {
    return info.param ? "StartUnicode" : "StartAnsi";
});
