// The configuration upgrade (Alt+3) on an old launcher's kaplet.cfg, every answer combination,
// in both variants.
#include "tests/e2e/E2eFixture.h"

namespace {

// After a Yes to the first question, [ITEM] POINT must hold exactly this text, compared as one
// string.
const QString kDefaultPoint = QStringLiteral(
    "_2,粉红心;_3,钻石星;_5,金花;_5_1,冷翠花;_5_2,蔚蓝花;_5_3,红花;_6,金星;_6_1,冷翠星;_6_2,"
    "蔚蓝星;_6_3,红星");

// unicode chooses the variant and the UNICODE value in the old file. pointYes answers the first
// question and listsYes the second.
struct UpgradeRow {
    bool unicode;
    bool pointYes;
    bool listsYes;
};

// Builds the test's name from the three flags. For example, {true, false, true} gives
// "Unicode_PointNo_ListsYes".
std::string rowName(const ::testing::TestParamInfo<UpgradeRow>& info) {
    const UpgradeRow& r = info.param;
    return std::string(r.unicode ? "Unicode" : "Ansi") + (r.pointYes ? "_PointYes" : "_PointNo") +
           (r.listsYes ? "_ListsYes" : "_ListsNo");
}

class Upgrade : public E2eTest, public ::testing::WithParamInterface<UpgradeRow> {};

} // namespace

TEST_P(Upgrade, AnswersDecideWhatIsWrittenAndOldSectionsStay) {
    const UpgradeRow& row = GetParam();
    const VariantInfo& variant = row.unicode ? unicodeVariant() : ansiVariant();
    // An old launcher's file: ANSI, CR LF, the song list as numbered keys, no map list.
    write(QStringLiteral("kaplet.cfg"),
          QStringLiteral("[INFO]\r\nUNICODE=%1\r\n[MUSIC]\r\n1=100-200\r\n2=300\r\n")
              .arg(row.unicode ? 1 : 0)
              .toLatin1());
    start();
    ASSERT_FALSE(expectWindow(variant.mainWindow).isEmpty());
    const QByteArray before = read("kaplet.cfg");

    press(variant.mainWindow, QStringLiteral("alt+3"));
    // Only the row that answers Yes to both questions saves a screenshot of the information box,
    // one for each variant. The other rows pass an empty name, which saves no screenshot.
    const bool firstShots = row.pointYes && row.listsYes;
    // The order of the boxes is the POINT question, an information box after a Yes (closed with
    // Return), then the lists question with its own information box after a Yes.
    answerBox(QLatin1String(row.pointYes ? "y" : "n"));
    if (row.pointYes)
        answerBox(QStringLiteral("Return"),
                  firstShots ? QStringLiteral("information-") +
                                   QLatin1String(row.unicode ? "unicode" : "ansi")
                             : QString());
    answerBox(QLatin1String(row.listsYes ? "y" : "n"));
    if (row.listsYes)
        answerBox(QStringLiteral("Return"));
    EXPECT_TRUE(app().waitNoWindow(kBoxName));
    EXPECT_TRUE(app().isRunning());

    const QByteArray after = read("kaplet.cfg");
    // When both answers are No, the raw bytes are compared, so the encoding and the CR LF endings
    // must also stay the same.
    if (!row.pointYes && !row.listsYes) {
        EXPECT_EQ(after, before) << "No to both must leave every byte";
        return;
    }
    const QString text = decodeIni(after);
    SCOPED_TRACE(text.toStdString());
    EXPECT_EQ(iniValue(text, QStringLiteral("ITEM"), QStringLiteral("POINT")),
              row.pointYes ? std::optional<QString>(kDefaultPoint) : std::nullopt);
    // The numbered keys 1=100-200 and 2=300 are joined with commas, including a trailing one, into
    // "100-200,300,". MAP gets "1-99" because the old file has no map list.
    EXPECT_EQ(iniValue(text, QStringLiteral("CONFIG"), QStringLiteral("MUSIC")),
              row.listsYes ? std::optional<QString>(QStringLiteral("100-200,300,")) : std::nullopt);
    EXPECT_EQ(iniValue(text, QStringLiteral("CONFIG"), QStringLiteral("MAP")),
              row.listsYes ? std::optional<QString>(QStringLiteral("1-99")) : std::nullopt);
    EXPECT_EQ(iniValue(text, QStringLiteral("MUSIC"), QStringLiteral("1")),
              QStringLiteral("100-200"));
    EXPECT_EQ(iniValue(text, QStringLiteral("MUSIC"), QStringLiteral("2")), QStringLiteral("300"));
    // The old file's text must still open the decoded file, so anything new is written after it.
    EXPECT_TRUE(
        text.startsWith(QStringLiteral("[INFO]\r\nUNICODE=%1\r\n[MUSIC]\r\n1=100-200\r\n2=300\r\n")
                            .arg(row.unicode ? 1 : 0)));
}

// All eight combinations of variant, first answer and second answer.
INSTANTIATE_TEST_SUITE_P(
    E2e, Upgrade,
    ::testing::Values(UpgradeRow{false, true, true}, UpgradeRow{false, true, false},
                      UpgradeRow{false, false, true}, UpgradeRow{false, false, false},
                      UpgradeRow{true, true, true}, UpgradeRow{true, true, false},
                      UpgradeRow{true, false, true}, UpgradeRow{true, false, false}),
    rowName);
