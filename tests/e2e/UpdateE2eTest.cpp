// The update window (Alt+2) with no network: the check ends in the failure display and the
// program goes on. The text box is read from a screenshot only.
#include "tests/e2e/E2eFixture.h"

#include <QFile>
#include <QImage>
#include <QTest>

namespace {

// Dark pixels in the lower part of txInfo, where only the failure display has text: its lines
// 4 to 7 ("原来的更新内容:", the stored notice). Before the check and while connecting the box
// holds at most one line. Positions are the designed twips / 15, client coordinates.
int darkPixelsBelowFirstLines(const QString& png) {
    const QImage image(png);
    if (image.isNull())
        return -1;
    const int left = 120 / 15 + 6, top = 840 / 15 + 44;
    const int right = (120 + 4440) / 15 - 24, bottom = (840 + 3720) / 15 - 60;
    int dark = 0;
    for (int y = top; y < bottom && y < image.height(); ++y)
        for (int x = left; x < right && x < image.width(); ++x)
            dark += qGray(image.pixel(x, y)) < 100 ? 1 : 0;
    return dark;
}

class Update : public E2eTest, public ::testing::WithParamInterface<bool> {};

} // namespace

TEST_P(Update, CheckWithoutNetworkShowsTheFailureAndTheProgramGoesOn) {
    const VariantInfo& variant = GetParam() ? unicodeVariant() : ansiVariant();
    const QString name = QString::fromLatin1(variant.name).toLower();
    startIn(variant);
    if (HasFatalFailure())
        return;
    press(variant.mainWindow, QStringLiteral("alt+2"));
    const QString window = expectWindow(variant.updateWindow);
    ASSERT_FALSE(window.isEmpty());

    // Only the Unicode main window writes the registry value, before its update window opens.
    QFile store(home() + QStringLiteral("/home/.config/R8Ired/registry.json"));
    if (variant.unicode) {
        ASSERT_TRUE(store.open(QIODevice::ReadOnly)) << store.fileName().toStdString();
        const QByteArray json = store.readAll();
        EXPECT_TRUE(json.contains("LoadControlsInForms")) << json.toStdString();
        EXPECT_TRUE(json.contains("REG_DWORD")) << json.toStdString();
    } else {
        EXPECT_FALSE(store.exists());
    }

    EXPECT_EQ(darkPixelsBelowFirstLines(XSession::instance().shot(window, "update-before-" + name)),
              0);
    press(variant.updateWindow, QStringLiteral("alt+1"));
    // The name does not resolve or the host does not answer: at most one 10 s wait.
    QString shot;
    EXPECT_TRUE(waitUntil(
        [&] {
            shot = XSession::instance().shot(window, QStringLiteral("update-") + name);
            return darkPixelsBelowFirstLines(shot) > 0;
        },
        60000))
        << "no failure display in " << shot.toStdString();
    EXPECT_TRUE(app().isRunning());
    EXPECT_FALSE(XSession::instance().windows(variant.updateWindow).isEmpty());
    EXPECT_TRUE(XSession::instance().windows(kBoxName).isEmpty());
    // Nothing is stored after a failed transfer.
    EXPECT_EQ(read("kaplet.cfg"), variantConfig(variant.unicode));
    XSession::instance().framedShot(window, QStringLiteral("update-framed-") + name);

    // Minimised and restored, the same window shows the same text.
    XSession& x = XSession::instance();
    ASSERT_TRUE(x.minimise(window));
    EXPECT_TRUE(waitUntil([&] { return !x.windows(variant.updateWindow).contains(window); }, 5000))
        << "the window manager did not minimise the window";
    QTest::qWait(500);
    ASSERT_TRUE(x.activate(window)) << "the window is gone";
    EXPECT_TRUE(waitUntil([&] { return x.windows(variant.updateWindow).contains(window); }, 5000));
    expectActive(variant.updateWindow);
    EXPECT_GT(darkPixelsBelowFirstLines(x.shot(window, QStringLiteral("update-restored-") + name)),
              0);

    // Closed with the window manager, the main window takes the keys again.
    press(variant.updateWindow, QStringLiteral("alt+F4"));
    EXPECT_TRUE(app().waitNoWindow(variant.updateWindow, 5000));
    expectActive(variant.mainWindow);
    EXPECT_TRUE(app().isRunning());
}

INSTANTIATE_TEST_SUITE_P(E2e, Update, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Unicode" : "Ansi"; });
