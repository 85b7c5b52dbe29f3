// One walk through every kind of window under whichever window manager the session runs
// (openbox, and in their own runs xfwm4 and mutter): where each window appears relative to its
// owner, what the window manager then allows (_NET_WM_ALLOWED_ACTIONS), the program's icon
// (_NET_WM_ICON), and the status line's two lines shown whole.
#include "tests/e2e/E2eFixture.h"

#include <QImage>
#include <QTest>

namespace {

QString allowedActions(const QString& id) {
    return XSession::instance().property(id, QStringLiteral("_NET_WM_ALLOWED_ACTIONS"));
}

bool hasIcon(const QString& id) {
    // xprop draws each image of the property under a "Icon (W x H):" heading.
    return XSession::instance()
        .property(id, QStringLiteral("_NET_WM_ICON"))
        .contains(QStringLiteral("16 x 16"));
}

// The text lines inside a label's rectangle of a client-area shot, as the heights of the runs
// of rows that hold dark pixels. A line cut by the label's edge shows as a short last run.
QList<int> textLines(const QImage& image, QRect rect) {
    QList<int> lines;
    bool inLine = false;
    for (int y = rect.top(); y <= rect.bottom() && y < image.height(); ++y) {
        bool dark = false;
        for (int x = rect.left(); x <= rect.right() && x < image.width() && !dark; ++x)
            dark = qGray(image.pixel(x, y)) < 110;
        if (dark && !inLine)
            lines << 0;
        if (dark)
            ++lines.last();
        inLine = dark;
    }
    return lines;
}

// Whether the window manager drops the close action of a window that asks for no close
// (_MOTIF_WM_HINTS without the close function). openbox keeps the close button on purpose;
// xfwm4 draws none but still lists the action.
bool honoursNoClose() {
    return XSession::windowManager() == QStringLiteral("mutter");
}

class WindowManagerMatrix : public E2eTest, public ::testing::WithParamInterface<bool> {
protected:
    const VariantInfo& variant() const { return GetParam() ? unicodeVariant() : ansiVariant(); }
    QString wm() const { return XSession::windowManager(); }

    // The window's client area centred over the owner's (or the screen's), within a few
    // pixels, and wholly on the screen.
    void expectCentredOver(const QString& id, const WindowRect& over, int slackY = 4) {
        XSession& x = XSession::instance();
        // The window manager may move a window a moment after mapping it.
        QTest::qWait(300);
        const WindowRect rect = x.clientRect(id), screen = x.screen();
        EXPECT_NEAR(rect.centreX(), over.centreX(), 4) << wm().toStdString();
        EXPECT_NEAR(rect.centreY(), over.centreY(), slackY) << wm().toStdString();
        EXPECT_GE(rect.x, 0);
        EXPECT_GE(rect.y, 0);
        EXPECT_LE(rect.x + rect.width, screen.width);
        EXPECT_LE(rect.y + rect.height, screen.height);
    }
    void expectFixedModal(const QString& id) {
        const QString allowed = allowedActions(id);
        EXPECT_TRUE(allowed.contains(QStringLiteral("_NET_WM_ACTION_CLOSE")))
            << allowed.toStdString();
        EXPECT_TRUE(allowed.contains(QStringLiteral("_NET_WM_ACTION_MOVE")))
            << allowed.toStdString();
        EXPECT_FALSE(allowed.contains(QStringLiteral("_NET_WM_ACTION_RESIZE")))
            << allowed.toStdString();
        EXPECT_FALSE(allowed.contains(QStringLiteral("_NET_WM_ACTION_MAXIMIZE")))
            << allowed.toStdString();
        EXPECT_TRUE(hasIcon(id));
    }
    QString shotName(const char* what) const {
        return wm() + QLatin1Char('-') + QLatin1String(what) + QLatin1Char('-') +
               QString::fromLatin1(variant().name).toLower();
    }
};

} // namespace

TEST_P(WindowManagerMatrix, EveryWindowIsPlacedOverItsOwnerWithItsHintsAndWholeText) {
    XSession& x = XSession::instance();
    // Enough slow files that the progress line stays up for a screenshot however fast the scan.
    writeSlowIntactFiles(60000);
    start();

    // The start-up question: over the middle of the screen, no close offered, and neither
    // Escape nor the window manager's close ends it.
    {
        SCOPED_TRACE("start-up question");
        const QString box = expectWindow(kBoxName);
        ASSERT_FALSE(box.isEmpty());
        expectCentredOver(box, x.screen(), 40);
        const QString allowed = allowedActions(box);
        EXPECT_TRUE(allowed.contains(QStringLiteral("_NET_WM_ACTION_MOVE")))
            << allowed.toStdString();
        const QString motif = x.property(box, QStringLiteral("_MOTIF_WM_HINTS"));
        // Flags and functions: functions given (1), close (32) not among them.
        const QStringList fields = motif.section(QLatin1Char('='), 1).split(QLatin1Char(','));
        ASSERT_GE(fields.size(), 2) << motif.toStdString();
        EXPECT_TRUE(fields[0].trimmed().toUInt(nullptr, 0) & 1) << motif.toStdString();
        EXPECT_FALSE(fields[1].trimmed().toUInt(nullptr, 0) & 32) << motif.toStdString();
        if (honoursNoClose()) {
            EXPECT_FALSE(allowed.contains(QStringLiteral("_NET_WM_ACTION_CLOSE")))
                << allowed.toStdString();
        }
        EXPECT_TRUE(hasIcon(box));
        x.framedShot(box, shotName("question"));
        press(kBoxName, QStringLiteral("Escape"));
        EXPECT_TRUE(x.requestClose(box));
        QTest::qWait(700);
        EXPECT_TRUE(x.windows(kBoxName).contains(box));
        answerBox(QLatin1String(variant().unicode ? "y" : "n"));
    }

    const QString main = expectWindow(variant().mainWindow);
    ASSERT_FALSE(main.isEmpty());
    {
        SCOPED_TRACE("main window");
        const QString allowed = allowedActions(main);
        EXPECT_TRUE(allowed.contains(QStringLiteral("_NET_WM_ACTION_CLOSE")))
            << allowed.toStdString();
        EXPECT_TRUE(allowed.contains(QStringLiteral("_NET_WM_ACTION_MINIMIZE")))
            << allowed.toStdString();
        EXPECT_FALSE(allowed.contains(QStringLiteral("_NET_WM_ACTION_MAXIMIZE")))
            << allowed.toStdString();
        EXPECT_TRUE(hasIcon(main));
        x.framedShot(main, shotName("main"));
    }
    // Away from the screen's edges, where a window centred over it would have to give way.
    runTool(QStringLiteral("xdotool"), {QStringLiteral("windowmove"), QStringLiteral("--sync"),
                                        main, QStringLiteral("400"), QStringLiteral("250")});
    QTest::qWait(300);
    const WindowRect mainRect = x.clientRect(main);

    // The check window, a scan stopped half-way: the progress line's two lines show whole.
    {
        SCOPED_TRACE("check window");
        press(variant().mainWindow, QStringLiteral("alt+1"));
        const QString check = expectWindow(variant().checkWindow);
        ASSERT_FALSE(check.isEmpty());
        expectCentredOver(check, mainRect);
        expectFixedModal(check);
        EXPECT_EQ(transientFor(check), main);
        press(variant().checkWindow, QStringLiteral("alt+1"));
        const int labelTop = 4320 / 15;
        const int labelHeight = (variant().unicode ? 360 : 375) / 15;
        const QRect status(120 / 15, labelTop, 6480 / 15, labelHeight);
        QList<int> lines;
        EXPECT_TRUE(waitUntil(
            [&] {
                lines = textLines(QImage(x.shot(check, shotName("scanning"))), status);
                return lines.size() >= 2;
            },
            20000));
        // The file name's line as tall as most of the count's line (digits and Latin letters
        // against Chinese characters), not cut in half.
        ASSERT_EQ(lines.size(), 2);
        EXPECT_GE(lines[1] * 3, lines[0] * 2) << lines[0] << " " << lines[1];
        press(variant().checkWindow, QStringLiteral("alt+2"));
        press(variant().checkWindow, QStringLiteral("alt+F4"));
        EXPECT_TRUE(app().waitNoWindow(variant().checkWindow, 10000));
        expectActive(variant().mainWindow);
    }

    // A message box of the upgrade: over the main window, transient for it, the icon.
    {
        SCOPED_TRACE("message box");
        press(variant().mainWindow, QStringLiteral("alt+3"));
        const QString box = expectWindow(kBoxName);
        ASSERT_FALSE(box.isEmpty());
        expectCentredOver(box, mainRect, 6);
        EXPECT_EQ(transientFor(box), main);
        EXPECT_TRUE(hasIcon(box));
        EXPECT_TRUE(allowedActions(box).contains(QStringLiteral("_NET_WM_ACTION_CLOSE")));
        x.framedShot(box, shotName("box"));
        // Both questions of the upgrade, No.
        answerBox(QStringLiteral("n"));
        answerBox(QStringLiteral("n"));
        expectActive(variant().mainWindow);
    }

    {
        SCOPED_TRACE("update window");
        press(variant().mainWindow, QStringLiteral("alt+2"));
        const QString update = expectWindow(variant().updateWindow);
        ASSERT_FALSE(update.isEmpty());
        expectCentredOver(update, mainRect);
        expectFixedModal(update);
        EXPECT_EQ(transientFor(update), main);
        x.framedShot(update, shotName("update"));
        press(variant().updateWindow, QStringLiteral("alt+F4"));
        EXPECT_TRUE(app().waitNoWindow(variant().updateWindow, 10000));
    }

    // With the main window in the screen's top-left corner, the check window cannot be centred
    // over it: it gives way and stays whole on the screen, frame included.
    {
        SCOPED_TRACE("check window beside the screen's edge");
        runTool(QStringLiteral("xdotool"), {QStringLiteral("windowmove"), QStringLiteral("--sync"),
                                            main, QStringLiteral("0"), QStringLiteral("0")});
        QTest::qWait(300);
        press(variant().mainWindow, QStringLiteral("alt+1"));
        const QString check = expectWindow(variant().checkWindow);
        ASSERT_FALSE(check.isEmpty());
        QTest::qWait(300);
        const WindowRect rect = x.clientRect(check), screen = x.screen();
        const QStringList extents = x.property(check, QStringLiteral("_NET_FRAME_EXTENTS"))
                                        .section(QLatin1Char('='), 1)
                                        .split(QLatin1Char(','));
        ASSERT_EQ(extents.size(), 4);
        EXPECT_GE(rect.x - extents[0].trimmed().toInt(), 0);
        EXPECT_GE(rect.y - extents[2].trimmed().toInt(), 0);
        EXPECT_LE(rect.x + rect.width, screen.width);
        EXPECT_LE(rect.y + rect.height, screen.height);
        press(variant().checkWindow, QStringLiteral("alt+F4"));
        EXPECT_TRUE(app().waitNoWindow(variant().checkWindow, 10000));
    }
    stopApp();
}

INSTANTIATE_TEST_SUITE_P(E2e, WindowManagerMatrix, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Unicode" : "Ansi"; });
