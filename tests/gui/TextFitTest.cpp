// Every label and button of every window shows its whole text within its fixed size: the size
// the control would need for its text (Qt's own size hint for a button, the height for its
// width for a wrapping label) is compared with the size the window gives it. The suite runs
// again with QT_SCALE_FACTOR 1.5 and 2.
#include "tests/gui/GuiFixture.h"

#include "app/FormsModule.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QThread>

#include <memory>

namespace {

// What does not fit, one line per control; empty when everything does.
QStringList clipped(QWidget* window) {
    QStringList faults;
    for (QLabel* label : window->findChildren<QLabel*>()) {
        const int needed = label->heightForWidth(label->width());
        const int wordWidth = label->wordWrap() ? 0 : label->sizeHint().width();
        if (needed > label->height() || wordWidth > label->width())
            faults << QStringLiteral("%1 \"%2\": needs %3 px high, has %4x%5")
                          .arg(label->objectName(), label->text())
                          .arg(needed)
                          .arg(label->width())
                          .arg(label->height());
    }
    for (QPushButton* button : window->findChildren<QPushButton*>()) {
        const QSize needed = button->sizeHint();
        if (needed.width() > button->width() || needed.height() > button->height())
            faults << QStringLiteral("%1 \"%2\": needs %3x%4, has %5x%6")
                          .arg(button->objectName(), button->text())
                          .arg(needed.width())
                          .arg(needed.height())
                          .arg(button->width())
                          .arg(button->height());
    }
    return faults;
}

class TextFit : public GuiTest, public ::testing::WithParamInterface<Variant> {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        installFontSubstitutes();
    }
    std::unique_ptr<QWidget> open(FormKind kind) {
        std::unique_ptr<QWidget> window(createForm(kind, GetParam()));
        window->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        return window;
    }
};

} // namespace

TEST_P(TextFit, MainAndUpdateWindowsShowEveryCaptionWhole) {
    for (FormKind kind : {FormKind::Main, FormKind::Update}) {
        auto window = open(kind);
        EXPECT_EQ(clipped(window.get()), QStringList()) << window->objectName().toStdString();
    }
}

// The status line during a scan has two lines, the count and the file's name; the closing
// lines and the saved-report line are checked too.
TEST_P(TextFit, CheckWindowShowsTheProgressLineAndEveryStatusWhole) {
    writeFile(QStringLiteral("rnr_music/T8N_Music_Pack_0001.pak"), QByteArray(64, 'x'));
    writeFile(QStringLiteral("rnr_music/some other file.txt"), QByteArray("x"));
    writeFile(QStringLiteral("rnr_music/zz.pak"), QByteArray(64, 'x'));
    auto window = open(FormKind::DetectPak);
    auto* status = child<QLabel>(window.get(), "lbStatus");
    QStringList seen;
    boxes->onPending([&] {
        // The first file outlasts a refresh of the screen, so its line is shown at the next turn.
        QThread::msleep(40);
        if (status->text().isEmpty() || seen.contains(status->text()))
            return;
        seen << status->text();
        EXPECT_EQ(clipped(window.get()), QStringList());
    });
    click(window.get(), "cmDetect");
    ASSERT_EQ(seen.size(), 1);
    EXPECT_TRUE(seen[0].contains(QLatin1Char('\n'))) << seen[0].toStdString();
    EXPECT_EQ(clipped(window.get()), QStringList()) << status->text().toStdString();
    click(window.get(), "cmSave");
    EXPECT_TRUE(status->text().contains(QStringLiteral("result"))) << status->text().toStdString();
    EXPECT_EQ(clipped(window.get()), QStringList());
}

INSTANTIATE_TEST_SUITE_P(Gui, TextFit, bothVariants(), variantParamName);
