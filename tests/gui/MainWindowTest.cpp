#include "tests/gui/GuiFixture.h"

#include "app/FormsModule.h"
#include "app/modMain.h"
#include "appinfo/CApp.h"
#include "config/ConfigUpgrade.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>

namespace {

const QString kAskUnicode = QStringLiteral("是否使用 Unicode 版本?");
const QString kSwitchFailed = QStringLiteral("加载失败，请注册 fm20.dll 以使用本功能。");

QByteArray utf16le(const QString& text) {
    QByteArray bytes("\xFF\xFE", 2);
    bytes.append(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
    return bytes;
}

QString mainName(bool unicode) {
    return unicode ? QStringLiteral("fmMain") : QStringLiteral("frmMain");
}

} // namespace

using StartUp = GuiTest;

TEST_F(StartUp, FirstStartAsksAndStoresTheAnswerInANewUtf16File) {
    for (bool yes : {true, false}) {
        SCOPED_TRACE(yes ? "Yes" : "No");
        SetUp();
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
        TearDown();
    }
}

TEST_F(StartUp, StoredValueDecidesTheVariantOrAsks) {
    struct Row {
        const char* value;
        bool asks;
        bool unicode;
    } rows[] = {
        {"0", false, false}, {"1", false, true},    {"2", false, true},
        {"-1", false, true}, {"", true, true},      {"abc", true, false},
        {"nan", true, true}, {" 0 ", false, false}, {"1.5", false, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.value);
        SetUp();
        writeFile("kaplet.cfg", QByteArray("[INFO]\r\nUNICODE=") + row.value + "\r\n");
        if (row.asks)
            boxes->answer(row.unicode);
        ASSERT_FALSE(startProgram());
        EXPECT_EQ(boxes->prompts().size(), row.asks ? 1u : 0u);
        EXPECT_NE(topLevel(mainName(row.unicode)), nullptr);
        EXPECT_EQ(iniValue("INFO", "UNICODE"), row.unicode ? "1" : "0");
        TearDown();
    }
}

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
    EXPECT_TRUE(startProgram());
    ASSERT_EQ(boxes->prompts().size(), 1u);
    EXPECT_EQ(boxes->prompts()[0].caption, "R8Ired");
    EXPECT_EQ(topLevel("fmMain"), nullptr);
    EXPECT_EQ(topLevel("frmMain"), nullptr);
}

// Only the ANSI window reaches the module on a switch; the Unicode one came from it.
TEST_F(StartUp, SwitchToUnicodeWithoutFormsModuleWarnsAndKeepsTheAnsiWindow) {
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
    EXPECT_FALSE(bUnicode());
    EXPECT_EQ(topLevel("frmMain"), w);
    EXPECT_EQ(iniValue("INFO", "UNICODE"), "0");
}

class MainWindowTest : public GuiTest, public ::testing::WithParamInterface<Variant> {
protected:
    bool unicode() const { return GetParam() == Variant::Unicode; }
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
        EXPECT_EQ(b->geometry(),
                  unicode() ? QRect(16, row.top / 15, 160, 32) : QRect(16, row.top / 15, 161, 33));
        if (previous) {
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
    QCoreApplication::processEvents();
    EXPECT_EQ(topLevel(mainName(unicode())), nullptr);
    QWidget* other = topLevel(mainName(!unicode()));
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(bUnicode(), !unicode());
    EXPECT_EQ(iniValue("INFO", "UNICODE"), unicode() ? "0" : "1");
    click(other, "cmSwitch");
    QCoreApplication::processEvents();
    EXPECT_NE(topLevel(mainName(unicode())), nullptr);
    EXPECT_EQ(iniValue("INFO", "UNICODE"), unicode() ? "1" : "0");
}

TEST_P(MainWindowTest, UpgradeAsksOwnedByTheWindowAndWritesTheLists) {
    struct Row {
        const char* name;
        QByteArray ini;
        std::vector<bool> answers;
        QStringList expectedPrompts; // Q/S ids
        QString point, music, map;
    };
    const QString defMusic = upgrade::defaultMusicList();
    const QString defPoint = upgrade::defaultPointList();
    const Row rows[] = {
        {"empty file", "", {true, true}, {"Q1", "S1", "Q3", "S2"}, defPoint, defMusic, "1-99"},
        {"old MUSIC 1 and 2",
         "[MUSIC]\r\n1=100-200\r\n2=300\r\n",
         {false, true},
         {"Q1", "Q3", "S2"},
         "",
         "100-200,300,",
         "1-99"},
        {"keys 1, 2 and 4",
         "[MUSIC]\r\n1=a\r\n2=b\r\n4=d\r\n[MAP]\r\n1=5-6\r\n",
         {false, true},
         {"Q1", "Q3", "S2"},
         "",
         "a,b,",
         "5-6,"},
        {"key 2 only",
         "[MUSIC]\r\n2=b\r\n",
         {false, true},
         {"Q1", "Q3", "S2"},
         "",
         defMusic,
         "1-99"},
        {"CONFIG MAP alone restores",
         "[ITEM]\r\nPOINT=x\r\n[CONFIG]\r\nMAP=7\r\n",
         {true, true},
         {"Q2", "S1", "Q4", "S2"},
         defPoint,
         defMusic,
         "1-99"},
    };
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
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SetUp();
        QWidget* w = start();
        ASSERT_NE(w, nullptr);
        QByteArray before = readFile("kaplet.cfg");
        writeFile("kaplet.cfg", before + row.ini);
        for (bool a : row.answers)
            boxes->answer(a);
        boxes->clear();
        click(w, "cmUpgrade");
        QStringList expected;
        for (const QString& id : row.expectedPrompts)
            expected << ids[id];
        EXPECT_EQ(boxes->texts(), expected);
        for (const auto& p : boxes->prompts()) {
            EXPECT_EQ(p.owner, w);
            EXPECT_EQ(p.caption, "R8Ired");
            EXPECT_EQ(p.style,
                      p.text.endsWith("是否继续？") ? BoxStyle::Question : BoxStyle::Information);
        }
        EXPECT_EQ(iniValue("ITEM", "POINT"), row.point);
        EXPECT_EQ(iniValue("CONFIG", "MUSIC"), row.music);
        EXPECT_EQ(iniValue("CONFIG", "MAP"), row.map);
        TearDown();
    }
}

TEST_P(MainWindowTest, UpgradeAnsweredNoTwiceLeavesTheFileByteForByte) {
    QWidget* w = start();
    ASSERT_NE(w, nullptr);
    QByteArray content = readFile("kaplet.cfg") + "[MUSIC]\r\n1=100\r\n; note\r\n";
    writeFile("kaplet.cfg", content);
    boxes->answers({false, false});
    click(w, "cmUpgrade");
    EXPECT_EQ(readFile("kaplet.cfg"), content);
}

INSTANTIATE_TEST_SUITE_P(BothVariants, MainWindowTest,
                         ::testing::Values(Variant::Ansi, Variant::Unicode),
                         [](const auto& info) { return std::string(variantName(info.param)); });

TEST(PresentText, AnsiWindowsShowWhatCodePage936CannotEncodeAsQuestionMarks) {
    EXPECT_EQ(presentText(Variant::Ansi, QStringLiteral("版本 ü😀")), QStringLiteral("版本 ü?"));
    EXPECT_EQ(presentText(Variant::Unicode, QStringLiteral("版本 ü😀")), QStringLiteral("版本 ü😀"));
}

// A file too large to handle refuses every write: each job says so instead of its success.
TEST_P(MainWindowTest, UpgradeThatCannotWriteWarnsOwnedByTheWindowAndLeavesTheFile) {
    QWidget* w = start();
    ASSERT_NE(w, nullptr);
    QByteArray big = "[MUSIC]\r\n1=100\r\n";
    big.append(QByteArray(17 * 1024 * 1024, ';'));
    writeFile("kaplet.cfg", big);
    boxes->answers({true, true});
    boxes->clear();
    click(w, "cmUpgrade");
    const QString failed = QStringLiteral("写入 kaplet.cfg 失败，配置未更改。");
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
