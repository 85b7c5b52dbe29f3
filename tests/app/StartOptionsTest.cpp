/*
 * Tests parseStartOptions, which turns command-line arguments into an action (Run, Help, Version,
 * Check or Fail) with a folder and flags. It also tests parseRememberedFolder and its writer
 * rememberedFolderText. The fixture builds a folder with a spaced Chinese name, a dash-led name, a
 * subfolder, a file, a link and a non-UTF-8 name. It makes that folder current so relative
 * arguments resolve inside it. Table rows name those places by @ placeholders, which expand turns
 * into absolute byte paths before each call.
 */
#include "app/options/StartOptions.h"
#include "tests/support/TempDir.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

using Action = StartOptions::Action;

// A folder name in GBK bytes, as archives made on Chinese Windows leave them: not UTF-8.
const QByteArray kGbkName("\xD3\xCE\xCF\xB7", 4);

// Each row's arguments may name places in the fixture folder, which is also the current
// folder while the row runs:
//   @game  a folder whose name holds spaces and Chinese characters (absolute path)
//   @file  a regular file, @missing  nothing, @link  a link to @game
struct OptionsRow {
    const char* name;
    QList<QByteArray> args;
    Action action;
    QByteArray folder; // expected folder, same placeholders
    // Expected chooseFolder: in the table it is true only when --choose-folder comes without any
    // folder.
    bool choose = false;
    const char* messagePart = ""; // Fail: a piece the message must hold
    bool save = false;
    bool json = false;
};

class StartOptionsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // kaplet.cfg is written as a regular file so that @file names something that exists but is
        // not a folder.
        ASSERT_TRUE(QDir().mkpath(m_dir.file("r8 游戏 目录")));
        ASSERT_TRUE(QDir().mkpath(m_dir.file("-dash")));
        ASSERT_TRUE(QDir().mkpath(m_dir.file("sub")));
        m_dir.write("kaplet.cfg", "[INFO]\r\n");
        ASSERT_TRUE(QFile::link(m_dir.file("r8 游戏 目录"), m_dir.file("link")));
        const QByteArray gbk = QFile::encodeName(m_dir.path()) + '/' + kGbkName;
        // The non-UTF-8 folder is made with mkdir on raw bytes, since QDir would only take a
        // QString.
        ASSERT_EQ(::mkdir(gbk.constData(), 0755), 0);
        // The previous current folder is kept so TearDown can go back to it; otherwise later tests
        // would run inside a folder that TempDir removes.
        m_previous = QDir::currentPath();
        ASSERT_TRUE(QDir::setCurrent(m_dir.path()));
    }
    void TearDown() override { QDir::setCurrent(m_previous); }

    // Replacement works on bytes, so the GBK name stays exactly as created. No placeholder is a
    // prefix of another, so the order of replacements does not matter.
    QByteArray expand(QByteArray arg) const {
        const QByteArray root = QFile::encodeName(m_dir.path());
        arg.replace("@game", root + "/r8 游戏 目录");
        arg.replace("@file", root + "/kaplet.cfg");
        arg.replace("@missing", root + "/no such folder");
        arg.replace("@link", root + "/link");
        arg.replace("@gbk", root + '/' + kGbkName);
        return arg;
    }

    TempDir m_dir;
    QString m_previous;
};

TEST_F(StartOptionsTest, ArgumentsGiveTheFolderOrAClearReason) {
    // The rows fix the parsing rules. --help wins unless an unknown option comes before it. --
    // ends the options, so later dashed words are folder names. At most one folder is taken, and
    // an option with =value is unknown. --save and --json need --check. --check accepts a missing
    // folder or a file because the check reports that itself.
    const OptionsRow rows[] = {
        {"Nothing", {}, Action::Run, ""},
        {"Folder", {"@game"}, Action::Run, "@game"},
        {"RelativeFolder", {"sub"}, Action::Run, "sub"},
        {"LinkToFolder", {"@link"}, Action::Run, "@link"},
        {"NameNotUtf8KeepsItsBytes", {"@gbk"}, Action::Run, "@gbk"},
        {"ChooseAlone", {"--choose-folder"}, Action::Run, "", true},
        {"ChooseWithFolderAsksNothing", {"--choose-folder", "@game"}, Action::Run, "@game"},
        {"OptionAfterFolder", {"@game", "--choose-folder"}, Action::Run, "@game"},
        {"DoubleDashThenDashName", {"--", "-dash"}, Action::Run, "-dash"},
        {"ChooseDoubleDashFolder", {"--choose-folder", "--", "@game"}, Action::Run, "@game"},
        {"DoubleDashAlone", {"--"}, Action::Run, ""},
        {"Help", {"--help"}, Action::Help, ""},
        {"ShortHelp", {"-h"}, Action::Help, ""},
        {"HelpWinsOverFolder", {"@missing", "--help"}, Action::Help, ""},
        {"Version", {"--version"}, Action::Version, ""},
        {"DashNameWithoutDoubleDash", {"-dash"}, Action::Fail, "", false, "unknown option '-dash'"},
        {"UnknownLongOption", {"--chooser"}, Action::Fail, "", false, "'--chooser'"},
        {"OptionWithValue", {"--choose-folder=@game"}, Action::Fail, "", false, "unknown option"},
        {"UnknownBeforeHelp", {"--bogus", "--help"}, Action::Fail, "", false, "'--bogus'"},
        {"HelpAfterDoubleDashIsAName",
         {"--", "--help"},
         Action::Fail,
         "",
         false,
         "'--help': no such folder"},
        {"LoneDashIsAName", {"-"}, Action::Fail, "", false, "'-': no such folder"},
        {"FileInsteadOfFolder", {"@file"}, Action::Fail, "", false, "kaplet.cfg' is not a folder"},
        {"ChooseWithFile",
         {"--choose-folder", "@file"},
         Action::Fail,
         "",
         false,
         "is not a folder"},
        {"MissingFolder", {"@missing"}, Action::Fail, "", false, "@missing': no such folder"},
        {"TwoFolders", {"@game", "sub"}, Action::Fail, "", false, "one game folder at most"},
        {"EmptyName", {""}, Action::Fail, "", false, "empty"},
        {"CheckCurrentFolder", {"--check"}, Action::Check, ""},
        {"CheckFolder", {"--check", "@game"}, Action::Check, "@game"},
        {"CheckSaveJsonAnyOrder",
         {"--json", "@gbk", "--save", "--check"},
         Action::Check,
         "@gbk",
         false,
         "",
         true,
         true},
        // The check opens its folder itself and says why it cannot.
        {"CheckMissingFolder", {"--check", "@missing"}, Action::Check, "@missing"},
        {"CheckFile", {"--check", "@file"}, Action::Check, "@file"},
        {"EscapeInAnOptionIsQuoted",
         {"--\x1b[2J"},
         Action::Fail,
         "",
         false,
         "unknown option $'--\\e[2J'"},
        {"SaveWithoutCheck", {"--save", "@game"}, Action::Fail, "", false, "--save goes with"},
        {"JsonWithoutCheck", {"--json"}, Action::Fail, "", false, "--json goes with"},
        {"CheckAndChooser",
         {"--choose-folder", "--check"},
         Action::Fail,
         "",
         false,
         "does not go with --check"},
        {"CheckAfterDoubleDashIsAName",
         {"--", "--check"},
         Action::Fail,
         "",
         false,
         "'--check': no such folder"},
        {"HelpWinsOverCheck", {"--check", "--help"}, Action::Help, ""},
    };
    for (const OptionsRow& row : rows) {
        SCOPED_TRACE(row.name);
        QList<QByteArray> args;
        for (const QByteArray& arg : row.args)
            args.append(expand(arg));
        const StartOptions got = parseStartOptions(args, probePath);
        // On a wrong action the message is printed, since for Fail it says which rule fired.
        ASSERT_EQ(got.action, row.action) << got.message.toStdString();
        if (row.action == Action::Fail) {
            // messagePart is expanded too, so a Fail row can demand the full path. For example
            // '@missing': no such folder becomes the absolute path of the missing folder.
            const QString part = QString::fromUtf8(expand(row.messagePart));
            // Every failure message starts with the program name and a colon.
            EXPECT_TRUE(got.message.startsWith(u"R8Ired: ")) << got.message.toStdString();
            EXPECT_TRUE(got.message.contains(part))
                << got.message.toStdString() << " lacks " << part.toStdString();
            // Fail rows set no folder or flags, so only the message is checked.
            continue;
        }
        // Relative arguments such as sub stay relative after expansion, so the parser must keep
        // the folder as given rather than making it absolute.
        EXPECT_EQ(got.folder, expand(row.folder));
        EXPECT_EQ(got.chooseFolder, row.choose);
        EXPECT_EQ(got.save, row.save);
        EXPECT_EQ(got.json, row.json);
        // A folder that comes out for the windows is one the program can enter.
        if (!got.folder.isEmpty() && got.action == Action::Run) {
            // access with X_OK checks that the folder can be entered, which catches a Run result
            // naming a file or a missing path.
            EXPECT_EQ(::access(got.folder.constData(), X_OK), 0);
        }
    }
}

struct RememberedRow {
    const char* name;
    QByteArray stored;
    std::optional<QByteArray> folder;
};

TEST(RememberedFolder, OnlyOneAbsolutePathLineCounts) {
    // Longest is a slash plus kRememberedFolderMax minus 2 letters. With its newline the stored
    // text is exactly kRememberedFolderMax bytes; one more letter makes TooLong.
    const QByteArray longest = '/' + QByteArray(kRememberedFolderMax - 2, 'a');
    // Only one absolute line ending in a newline is accepted. A missing newline reads as a write
    // cut short, and a second line or a NUL byte rejects the whole text.
    const RememberedRow rows[] = {
        {"Plain", "/home/u/.wine/drive_c/r8\n", QByteArray("/home/u/.wine/drive_c/r8")},
        {"SpacesAndChinese", "/home/u/r8 游戏 目录\n", QByteArray("/home/u/r8 游戏 目录")},
        {"NotUtf8", '/' + kGbkName + '\n', '/' + kGbkName},
        {"Root", "/\n", QByteArray("/")},
        {"Longest", longest + '\n', longest},
        {"TooLong", longest + "a\n", std::nullopt},
        {"Empty", "", std::nullopt},
        {"OnlyNewline", "\n", std::nullopt},
        {"Relative", "games/r8\n", std::nullopt},
        {"CutShortWrite", "/home/u/r8", std::nullopt},
        {"TwoLines", "/a\n/b\n", std::nullopt},
        {"Nul", QByteArray("/a\0b\n", 5), std::nullopt},
    };
    for (const RememberedRow& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(parseRememberedFolder(row.stored), row.folder);
        // For accepted values, writing with rememberedFolderText and parsing again must give the
        // same folder, so the writer and the parser agree.
        if (row.folder) {
            EXPECT_EQ(parseRememberedFolder(rememberedFolderText(*row.folder)), row.folder);
        }
    }
}

} // namespace
