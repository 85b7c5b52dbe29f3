/*
 * Starts the program through GuiTest with a prepared kaplet.cfg, finds the main window by object
 * name (frmMain for ANSI, fmMain for Unicode) and drives it by clicking its buttons. The scripted
 * window services answer questions from a queue and record each prompt's text, caption, owner and
 * style. Cases cover the first-start question, how a stored UNICODE value picks the variant,
 * start-up failures, the layout and switch of both windows, the upgrade dialogue and its writes,
 * and that clicks queued behind a modal window or a switch are dropped while closes under a modal
 * window are refused. A few tests put in the real Qt window services and answer real message boxes
 * by timer.
 */
#include "tests/gui/GuiFixture.h"

#include "app/FormsModule.h"
#include "app/ProgramState.h"
#include "appinfo/CApp.h"
#include "config/ConfigUpgrade.h"
#include "platform/widgets/ModalOrder.h"
#include "platform/widgets/WindowServices.h"

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <string>
#include <tuple>
#include <vector>

namespace {

const QString kAskUnicode = QStringLiteral("是否使用 Unicode 版本?");
const QString kSwitchFailed = QStringLiteral("加载失败，请注册 fm20.dll 以使用本功能。");

// Builds a UTF-16 file image: the FF FE byte order mark, then two bytes per code unit in the
// host's byte order, so "ab" gives FF FE 61 00 62 00 on a little-endian host.
QByteArray utf16le(const QString& text) {
    QByteArray bytes("\xFF\xFE", 2);
    bytes.append(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
    return bytes;
}

// False when the window is not exposed within 5000 ms.
bool waitUntilShown(QWidget* window) {
    return QTest::qWaitForWindowExposed(window, 5000);
}

QString mainName(bool unicode) {
    return unicode ? QStringLiteral("fmMain") : QStringLiteral("frmMain");
}

} // namespace

using StartUp = GuiTest;

class FirstStart : public GuiTest, public ::testing::WithParamInterface<bool> {};

// With no kaplet.cfg the start asks once, with no owner because no window exists yet, and writes a
// new file holding only the INFO section with the answer.
TEST_P(FirstStart, AsksAndStoresTheAnswerInANewUtf16File) {
    const bool yes = GetParam();
    boxes->answer(yes);
    ASSERT_FALSE(startProgram());
    ASSERT_EQ(boxes->prompts().size(), 1u);
    const auto& prompt = boxes->prompts()[0];
    EXPECT_EQ(prompt.text, kAskUnicode);
    EXPECT_EQ(prompt.caption, "R8Ired");
    EXPECT_EQ(prompt.owner, nullptr);
    EXPECT_EQ(prompt.style, BoxStyle::RequiredQuestion);
    EXPECT_NE(topLevel(mainName(yes)), nullptr);
    EXPECT_EQ(readFile("kaplet.cfg"),
              utf16le(QStringLiteral("[INFO]\r\nUNICODE=%1\r\n").arg(yes ? "1" : "0")));
}

INSTANTIATE_TEST_SUITE_P(Answers, FirstStart, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Yes" : "No"; });

// value follows UNICODE= in the file; asks says a question is expected; unicode is the expected
// variant and stored value, and it is also the scripted answer when asks is set.
struct StoredValueRow {
    const char* name;
    const char* value;
    bool asks;
    bool unicode;
};

class StoredValue : public GuiTest, public ::testing::WithParamInterface<StoredValueRow> {};

TEST_P(StoredValue, DecidesTheVariantOrAsks) {
    const StoredValueRow& row = GetParam();
    writeFile("kaplet.cfg", QByteArray("[INFO]\r\nUNICODE=") + row.value + "\r\n");
    if (row.asks)
        boxes->answer(row.unicode);
    ASSERT_FALSE(startProgram());
    EXPECT_EQ(boxes->prompts().size(), row.asks ? 1u : 0u);
    EXPECT_NE(topLevel(mainName(row.unicode)), nullptr);
    EXPECT_EQ(iniValue("INFO", "UNICODE"), row.unicode ? "1" : "0");
}

// Values read as numbers decide without a question, zero for ANSI and any other for Unicode, with
// blanks around them ignored; empty, "abc" and "nan" ask.
INSTANTIATE_TEST_SUITE_P(Values, StoredValue,
                         ::testing::Values(StoredValueRow{"Zero", "0", false, false},
                                           StoredValueRow{"One", "1", false, true},
                                           StoredValueRow{"Two", "2", false, true},
                                           StoredValueRow{"MinusOne", "-1", false, true},
                                           StoredValueRow{"Empty", "", true, true},
                                           StoredValueRow{"Letters", "abc", true, false},
                                           StoredValueRow{"NaN", "nan", true, true},
                                           StoredValueRow{"ZeroInBlanks", " 0 ", false, false},
                                           StoredValueRow{"Fraction", "1.5", false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The Yes answer reaches the missing module, so the second prompt is the error report with 429 in
// its text; startProgram is true because FatalExit was thrown, and UNICODE stays unset.
TEST_F(StartUp, MissingFormsModuleEndsTheProgramWithoutStoringTheChoice) {
    setFormsModulePath(gamePath("no-such-module.so"));
    boxes->answer(true);
    EXPECT_TRUE(startProgram());
    ASSERT_EQ(boxes->prompts().size(), 2u);
    EXPECT_TRUE(boxes->prompts()[1].text.contains("429")) << boxes->prompts()[1].text.toStdString();
    EXPECT_EQ(boxes->prompts()[1].caption, "R8Ired");
    EXPECT_EQ(topLevel("fmMain"), nullptr);
    EXPECT_EQ(iniValue("INFO", "UNICODE"), "");
}

TEST_F(StartUp, ConfigurationThatCannotBeCreatedEndsTheProgramBeforeAnyWindow) {
    // The working folder itself cannot hold the file: a folder of that name is in the way.
    QDir().mkpath(gamePath("kaplet.cfg"));
    // The single prompt is the error report; no question about the variant comes before it.
    EXPECT_TRUE(startProgram());
    ASSERT_EQ(boxes->prompts().size(), 1u);
    EXPECT_EQ(boxes->prompts()[0].caption, "R8Ired");
    EXPECT_EQ(topLevel("fmMain"), nullptr);
    EXPECT_EQ(topLevel("frmMain"), nullptr);
}

// Only the ANSI window reaches the module on a switch; the Unicode one came from it.
TEST_F(StartUp, SwitchToUnicodeWithoutFormsModuleWarnsAndKeepsTheAnsiWindow) {
    // The module is still found at start, so only the switch's later load fails.
    writeFile("kaplet.cfg", "[INFO]\r\nUNICODE=0\r\n");
    ASSERT_FALSE(startProgram());
    QWidget* w = topLevel("frmMain");
    ASSERT_NE(w, nullptr);
    setFormsModulePath(gamePath("no-such-module.so"));
    click(w, "cmSwitch");
    ASSERT_EQ(boxes->prompts().size(), 1u);
    EXPECT_EQ(boxes->prompts()[0].text, kSwitchFailed);
    EXPECT_EQ(boxes->prompts()[0].style, BoxStyle::Warning);
    EXPECT_EQ(boxes->prompts()[0].owner, w);
    // The flag, the window object and the stored value all stay at ANSI after the failed load.
    EXPECT_FALSE(bUnicode());
    EXPECT_EQ(topLevel("frmMain"), w);
    EXPECT_EQ(iniValue("INFO", "UNICODE"), "0");
}

class MainWindowTest : public GuiTest, public ::testing::WithParamInterface<Variant> {
protected:
    bool unicode() const { return GetParam() == Variant::Unicode; }
    // Writes the variant into kaplet.cfg so the start asks nothing; EXPECT is used because gtest's
    // ASSERT needs a void function.
    QWidget* start() {
        writeFile("kaplet.cfg",
                  QByteArray("[INFO]\r\nUNICODE=") + (unicode() ? "1" : "0") + "\r\n");
        EXPECT_FALSE(startProgram());
        return topLevel(mainName(unicode()));
    }
};

TEST_P(MainWindowTest, ShowsCaptionVersionAndButtonsAtTheirPlaces) {
    QWidget* w = start();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->windowTitle(), unicode() ? "V8urer (Unicode版)" : "V8urer");
    EXPECT_EQ(child<QLabel>(w, "lbVer")->text(),
              "版本 " + CApp::instance().FileVer() + (unicode() ? " (Unicode)" : ""));
    // top is divided by 15 for the expected y: 600, 1200, 1800 and 2400 give 40, 80, 120 and 160.
    struct Row {
        const char* name;
        const char* ansi;
        const char* uni;
        int top;
    } rows[] = {
        {"cmDetectPak", "&1.检测损坏的PAK/T8N文件", "&1.检测损坏的PAK/T8N文件", 600},
        {"cmUpdate", "&2.检测T8Vedud单机更新", "&2.检测T8Vedud单机更新", 1200},
        {"cmUpgrade", "&3.升级数据文件(2010-1-10)", "&3.升级数据文件(2010-1-10)", 1800},
        {"cmSwitch", "&0.切换到 Unicode 版", "&0.切换到 ANSI 版", 2400},
    };
    QWidget* previous = nullptr;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto* b = child<QPushButton>(w, row.name);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->text(), QString::fromUtf8(unicode() ? row.uni : row.ansi));
        // Alt+digit in both variants (the end-to-end test presses them for real).
        EXPECT_EQ(b->shortcut(), QKeySequence(Qt::ALT | Qt::Key(Qt::Key_0 + (row.ansi[1] - '0'))));
        // Unicode buttons are 160 by 32, ANSI ones 161 by 33, both at x 16.
        EXPECT_EQ(b->geometry(),
                  unicode() ? QRect(16, row.top / 15, 160, 32) : QRect(16, row.top / 15, 161, 33));
        if (previous) {
            // Tab order follows the table's order.
            EXPECT_EQ(previous->nextInFocusChain(), b);
        }
        previous = b;
    }
    EXPECT_EQ(w->size(), unicode() ? QSize(191, 204) : QSize(193, 204));
    if (unicode()) {
        EXPECT_EQ(w->font().family(), "宋体");
    }
}

TEST_P(MainWindowTest, SwitchOpensTheOtherVariantAndStoresIt) {
    QWidget* w = start();
    ASSERT_NE(w, nullptr);
    click(w, "cmSwitch");
    // Events queued by the click are run before the windows are looked up.
    QCoreApplication::processEvents();
    EXPECT_EQ(topLevel(mainName(unicode())), nullptr);
    QWidget* other = topLevel(mainName(!unicode()));
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(bUnicode(), !unicode());
    EXPECT_EQ(iniValue("INFO", "UNICODE"), unicode() ? "0" : "1");
    // Switching back restores the first variant and its stored value.
    click(other, "cmSwitch");
    QCoreApplication::processEvents();
    EXPECT_NE(topLevel(mainName(unicode())), nullptr);
    EXPECT_EQ(iniValue("INFO", "UNICODE"), unicode() ? "1" : "0");
}

// The upgrade's questions and results by their place in the dialogue; "D" stands for a list's
// default in the expected values.
struct UpgradeRow {
    const char* name;
    // Text appended after the INFO section; answers are queued in the order the questions come.
    const char* ini;
    std::vector<bool> answers;
    std::vector<const char*> expectedPrompts;
    const char* point;
    const char* music;
    const char* map;
};

// KeysOneTwoAndFour keeps a and b but not d, and KeyTwoOnly, lacking key 1, leaves the default; an
// existing POINT or CONFIG MAP turns the questions into Q2 and Q4, which restore defaults.
const UpgradeRow kUpgradeRows[] = {
    {"EmptyFile", "", {true, true}, {"Q1", "S1", "Q3", "S2"}, "D", "D", "1-99"},
    {"OldMusicOneAndTwo",
     "[MUSIC]\r\n1=100-200\r\n2=300\r\n",
     {false, true},
     {"Q1", "Q3", "S2"},
     "",
     "100-200,300,",
     "1-99"},
    {"KeysOneTwoAndFour",
     "[MUSIC]\r\n1=a\r\n2=b\r\n4=d\r\n[MAP]\r\n1=5-6\r\n",
     {false, true},
     {"Q1", "Q3", "S2"},
     "",
     "a,b,",
     "5-6,"},
    {"KeyTwoOnly", "[MUSIC]\r\n2=b\r\n", {false, true}, {"Q1", "Q3", "S2"}, "", "D", "1-99"},
    {"ConfigMapAloneRestores",
     "[ITEM]\r\nPOINT=x\r\n[CONFIG]\r\nMAP=7\r\n",
     {true, true},
     {"Q2", "S1", "Q4", "S2"},
     "D",
     "D",
     "1-99"},
};

class Upgrade : public GuiTest,
                public ::testing::WithParamInterface<std::tuple<Variant, UpgradeRow>> {};

TEST_P(Upgrade, AsksOwnedByTheMainWindowAndWritesTheLists) {
    const auto& [variant, row] = GetParam();
    const bool unicode = variant == Variant::Unicode;
    writeFile("kaplet.cfg", QByteArray("[INFO]\r\nUNICODE=") + (unicode ? "1" : "0") + "\r\n");
    ASSERT_FALSE(startProgram());
    QWidget* w = topLevel(mainName(unicode));
    ASSERT_NE(w, nullptr);
    // Appending keeps the INFO section written at start first in the file.
    writeFile("kaplet.cfg", readFile("kaplet.cfg") + row.ini);
    for (bool a : row.answers)
        boxes->answer(a);
    // Prompts are counted from here on, so only the upgrade's boxes are compared.
    boxes->clear();
    click(w, "cmUpgrade");

    const QMap<QString, QString> ids{
        {"Q1", "本操作将在 kaplet.cfg 中增加默认的节奏点项，是否继续？"},
        {"Q2", "本操作将恢复默认的节奏点项，是否继续？"},
        {"S1", "转换成功，请在 [ITEM]POINT 下修改节奏点列表。"},
        {"Q3", "本操作将转换 kaplet.cfg 中开放歌曲编号及地图列表格式，转换后的格式将与25版及以前的"
               "启动器不兼容，但是不转换的话将无法使用27版及以后的启动器，是否继续？"},
        {"Q4", "本操作将恢复默认的开放歌曲编号及地图列表，是否继续？"},
        {"S2",
         "转换成功，将来请在 [CONFIG]MUSIC/MAP 下修改开放编号，原[MUSIC]/[MAP]段可以删除了。"},
    };
    QStringList expected;
    for (const char* id : row.expectedPrompts)
        expected << ids[id];
    EXPECT_EQ(boxes->texts(), expected);
    for (const auto& p : boxes->prompts()) {
        EXPECT_EQ(p.owner, w);
        EXPECT_EQ(p.caption, "R8Ired");
        // Questions end with 是否继续？ and are Question style; the success messages are Information.
        EXPECT_EQ(p.style,
                  p.text.endsWith("是否继续？") ? BoxStyle::Question : BoxStyle::Information);
    }
    // "D" stands for the default list; any other value, "" included, is compared as written, so ""
    // expects an empty or absent key.
    auto value = [](const char* v, const QString& def) {
        return QString::fromUtf8(v) == "D" ? def : QString::fromUtf8(v);
    };
    EXPECT_EQ(iniValue("ITEM", "POINT"), value(row.point, upgrade::defaultPointList()));
    EXPECT_EQ(iniValue("CONFIG", "MUSIC"), value(row.music, upgrade::defaultMusicList()));
    EXPECT_EQ(iniValue("CONFIG", "MAP"), value(row.map, upgrade::defaultMapList()));
}

INSTANTIATE_TEST_SUITE_P(VariantsAndFiles, Upgrade,
                         ::testing::Combine(bothVariants(), ::testing::ValuesIn(kUpgradeRows)),
                         [](const auto& info) {
                             return std::string(variantName(std::get<0>(info.param))) + "_" +
                                    std::get<1>(info.param).name;
                         });

TEST_P(MainWindowTest, UpgradeAnsweredNoTwiceLeavesTheFileByteForByte) {
    QWidget* w = start();
    ASSERT_NE(w, nullptr);
    // The comment line and CRLF endings must survive, since two No answers must leave every byte.
    QByteArray content = readFile("kaplet.cfg") + "[MUSIC]\r\n1=100\r\n; note\r\n";
    writeFile("kaplet.cfg", content);
    boxes->answers({false, false});
    click(w, "cmUpgrade");
    EXPECT_EQ(readFile("kaplet.cfg"), content);
}

// The boxes as the user meets them, with the real window services: each question is a real
// box over the main window, titled with the program's title, its text as plain text.
TEST_P(MainWindowTest, UpgradeQuestionsAreRealBoxesTitledWithTheProgramTitle) {
    QWidget* w = start();
    ASSERT_NE(w, nullptr);
    // Dropping the scripted services, whose destructor uninstalls them, lets real boxes open.
    boxes.reset();
    struct Seen {
        QString title, text;
        QWidget* parent;
        Qt::TextFormat format;
    };
    std::vector<Seen> seen;
    QTimer answerNo;
    // Every 20 ms the timer records a visible modal message box and clicks No; it fires while
    // click below waits on each box, so click returns once both are answered.
    QObject::connect(&answerNo, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return;
        seen.push_back({box->windowTitle(), box->text(), box->parentWidget(), box->textFormat()});
        box->button(QMessageBox::No)->click();
    });
    answerNo.start(20);
    click(w, "cmUpgrade");
    answerNo.stop();
    ASSERT_EQ(seen.size(), 2u);
    for (const Seen& box : seen) {
        EXPECT_EQ(box.title, "R8Ired");
        EXPECT_EQ(box.parent, w);
        EXPECT_EQ(box.format, Qt::PlainText);
        EXPECT_TRUE(box.text.endsWith("是否继续？")) << box.text.toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(BothVariants, MainWindowTest, bothVariants(), variantParamName);

TEST(PresentText, AnsiWindowsShowWhatCodePage936CannotEncodeAsQuestionMarks) {
    // The emoji, a surrogate pair, becomes a single question mark in ANSI windows while ü is kept;
    // Unicode windows show the text unchanged.
    EXPECT_EQ(presentText(Variant::Ansi, QStringLiteral("版本 ü😀")), QStringLiteral("版本 ü?"));
    EXPECT_EQ(presentText(Variant::Unicode, QStringLiteral("版本 ü😀")), QStringLiteral("版本 ü😀"));
}

// A file too large to handle refuses every write: each job says so instead of its success.
TEST_P(MainWindowTest, UpgradeThatCannotWriteWarnsOwnedByTheWindowAndLeavesTheFile) {
    QWidget* w = start();
    ASSERT_NE(w, nullptr);
    QByteArray big = "[MUSIC]\r\n1=100\r\n";
    // 17 × 1024 × 1024 = 17,825,792 bytes of ';' after the MUSIC section.
    big.append(QByteArray(17 * 1024 * 1024, ';'));
    writeFile("kaplet.cfg", big);
    boxes->answers({true, true});
    boxes->clear();
    click(w, "cmUpgrade");
    const QString failed = QStringLiteral("写入 kaplet.cfg 失败，配置未更改。");
    // Both jobs are answered Yes, so each question is followed by the failure instead of its
    // success.
    ASSERT_EQ(boxes->prompts().size(), 4u);
    EXPECT_EQ(boxes->prompts()[1].text, failed);
    EXPECT_EQ(boxes->prompts()[3].text, failed);
    for (const auto& p : boxes->prompts()) {
        EXPECT_EQ(p.owner, w);
        EXPECT_EQ(p.caption, "R8Ired");
        EXPECT_EQ(p.style, p.text == failed ? BoxStyle::Warning : BoxStyle::Question);
    }
    EXPECT_TRUE(readFile("kaplet.cfg") == big);
}

// A click already on its way when a modal window or a question of the main window opens (an
// accelerator clicks its button by timer, a moment after the key) is dropped: it must not run
// inside the open window, where a switch would destroy the window that owns it.
struct QueuedClickRow {
    const char* name;
    const char* first;  // opens a modal window or asks
    const char* queued; // clicked by timer right after the first
};

// The first command opens the check or update window, or asks the upgrade's first question; the
// second is clicked while that is open.
const QueuedClickRow kQueuedClicks[] = {
    {"SwitchDuringTheCheckWindow", "cmDetectPak", "cmSwitch"},
    {"UpgradeDuringTheCheckWindow", "cmDetectPak", "cmUpgrade"},
    {"CheckDuringTheUpdateWindow", "cmUpdate", "cmDetectPak"},
    {"SwitchDuringTheUpgradeQuestion", "cmUpgrade", "cmSwitch"},
    {"UpdateDuringTheUpgradeQuestion", "cmUpgrade", "cmUpdate"},
};

class QueuedClick : public GuiTest,
                    public ::testing::WithParamInterface<std::tuple<Variant, QueuedClickRow>> {};

TEST_P(QueuedClick, IsDroppedWhileTheFirstCommandRuns) {
    const auto& [variant, row] = GetParam();
    const bool unicode = variant == Variant::Unicode;
    writeFile("kaplet.cfg", QByteArray("[INFO]\r\nUNICODE=") + (unicode ? "1" : "0") + "\r\n");
    ASSERT_FALSE(startProgram());
    QWidget* w = topLevel(mainName(unicode));
    ASSERT_NE(w, nullptr);
    const QByteArray stored = readFile("kaplet.cfg");
    auto* first = child<QPushButton>(w, row.first);
    auto* queued = child<QPushButton>(w, row.queued);
    ASSERT_TRUE(first && queued);

    // While the first command's window or question is open, the queued click's timer runs
    // out; what it would open or ask is not scripted and fails the test.
    int opened = 0;
    // Waits 400 ms inside the open window or question so the queued click's timer runs out there,
    // then checks that no switch happened and the file is unchanged.
    auto whileOpen = [&] {
        ++opened;
        QTest::qWait(400);
        EXPECT_EQ(topLevel(mainName(!unicode)), nullptr);
        EXPECT_EQ(readFile("kaplet.cfg"), stored);
    };
    // The upgrade asks through the services instead of opening a modal window, so it is caught by
    // a different hook.
    const bool asks = std::string(row.first) == "cmUpgrade";
    if (asks) {
        boxes->answers({false, false});
        boxes->onBox([&](const ScriptedWindowServices::Prompt& p) {
            // Only the first prompt enters whileOpen; the second question does not, so opened
            // stays 1.
            if (p.owner == w && boxes->prompts().size() == 1)
                whileOpen();
        });
    } else {
        boxes->onModal([&](QWidget*) { whileOpen(); });
    }
    // animateClick presses now and clicks after a delay, so the queued click falls inside the
    // first command's window.
    first->animateClick();
    queued->animateClick();
    // After the window opened once, 300 ms more gives any late click time to show itself.
    EXPECT_TRUE(QTest::qWaitFor([&] { return opened == 1; }, 5000));
    QTest::qWait(300);
    boxes->onBox({});
    EXPECT_EQ(opened, 1);
    // When the first command asks, both of its questions are answered No; the queued click adds no
    // prompt.
    EXPECT_EQ(boxes->prompts().size(), asks ? 2u : 0u);
    EXPECT_EQ(topLevel(mainName(unicode)), w);
    EXPECT_EQ(topLevel(mainName(!unicode)), nullptr);
    EXPECT_EQ(readFile("kaplet.cfg"), stored);

    // The window takes commands again once the first one has ended.
    click(w, "cmSwitch");
    QCoreApplication::processEvents();
    EXPECT_NE(topLevel(mainName(!unicode)), nullptr);
}

INSTANTIATE_TEST_SUITE_P(VariantsAndOrders, QueuedClick,
                         ::testing::Combine(bothVariants(), ::testing::ValuesIn(kQueuedClicks)),
                         [](const auto& info) {
                             return std::string(variantName(std::get<0>(info.param))) + "_" +
                                    std::get<1>(info.param).name;
                         });

// A switch closes the window; a click of the closed window that was still on its way opens
// nothing over the new one.
TEST_P(MainWindowTest, AClickQueuedBehindASwitchIsDropped) {
    QWidget* w = start();
    ASSERT_NE(w, nullptr);
    // The switch closes w first; the check's click is still on its way and must open nothing over
    // the new window.
    child<QPushButton>(w, "cmSwitch")->animateClick();
    child<QPushButton>(w, "cmDetectPak")->animateClick();
    EXPECT_TRUE(QTest::qWaitFor([&] { return topLevel(mainName(!unicode())) != nullptr; }, 5000));
    QTest::qWait(300);
    // The stored value is the switched one, so the switch itself went through.
    EXPECT_EQ(iniValue("INFO", "UNICODE"), unicode() ? "0" : "1");
}

// A window whose modal window is open refuses every close, whichever way it comes: a Wayland
// compositor's close reaches QWindow::close directly, past Qt's own check. Closing the main
// window under a question of the upgrade used to delete the question inside its own exec() (a
// double free); under the check window it ended the program and lost the list.
struct BlockedCloseRow {
    const char* name;
    // 'q' the upgrade's first question, 'c' the check window.
    char modal;
    // 'w' QWindow::close (compositor, Qt's own frame button), 'c' QWidget::close.
    char path;
};

class BlockedClose : public GuiTest, public ::testing::WithParamInterface<BlockedCloseRow> {};

TEST_P(BlockedClose, IsRefusedAndTheModalWindowKeepsWorking) {
    const BlockedCloseRow& row = GetParam();
    writeFile("kaplet.cfg", QByteArray("[INFO]\r\nUNICODE=0\r\n"));
    ASSERT_FALSE(startProgram());
    QPointer<QWidget> main = topLevel(mainName(false));
    ASSERT_NE(main, nullptr);
    // The real services make the question a real QMessageBox; the scripted ones are put back after
    // the click returns.
    installModalOrder();
    QtWindowServices real;
    setWindowServices(&real);

    bool refused = false, modalStayed = false, answered = false;
    // The click below blocks in the modal window, so this zero-delay timer fires while that window
    // is open.
    QTimer::singleShot(0, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        ASSERT_NE(modal, nullptr);
        ASSERT_TRUE(waitUntilShown(modal));
        // Both close paths return false when they are refused.
        const bool closed = row.path == 'w' ? main->windowHandle()->close() : main->close();
        // Flushing deferred deletes means a close that went through would leave the QPointer null.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
        refused = !closed && main && main->isVisible();
        modalStayed = QApplication::activeModalWidget() == modal && modal->isVisible();
        // The modal window still answers: No to the question, the check window closed by its
        // own frame.
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            box->button(QMessageBox::No)->click();
            answered = true;
            // The second question.
            QTimer::singleShot(0, [] {
                if (auto* next = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()))
                    next->button(QMessageBox::No)->click();
            });
        } else {
            // answered is true only if the check window accepts its own close.
            answered = modal->close();
        }
    });
    click(main, row.modal == 'q' ? "cmUpgrade" : "cmDetectPak");
    // The scripted services are put back before real, a local, goes out of scope.
    setWindowServices(boxes.get());
    EXPECT_TRUE(refused);
    EXPECT_TRUE(modalStayed);
    EXPECT_TRUE(answered);
    ASSERT_NE(main, nullptr);
    EXPECT_TRUE(main->isVisible());
    // With nothing modal open, the close goes through.
    EXPECT_TRUE(main->windowHandle()->close());
    // With the close accepted, flushing deferred deletes empties the QPointer, so the main window
    // deletes itself once closed.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(main, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Paths, BlockedClose,
                         ::testing::Values(BlockedCloseRow{"QuestionWindowClose", 'q', 'w'},
                                           BlockedCloseRow{"QuestionWidgetClose", 'q', 'c'},
                                           BlockedCloseRow{"CheckWindowWindowClose", 'c', 'w'},
                                           BlockedCloseRow{"CheckWindowWidgetClose", 'c', 'c'}),
                         [](const auto& info) { return std::string(info.param.name); });
