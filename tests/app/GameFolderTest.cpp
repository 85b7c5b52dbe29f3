/*
 * Checks holdsGameFiles against small folders built on disk. Each table row lists the entries to
 * create, with folders marked by a trailing slash, and whether the folder should count as holding
 * the game's files. A parameterised suite runs every row in a fresh temporary folder. Two more
 * tests cover a path that is missing or names a regular file, and a folder whose name is not valid
 * UTF-8 and is reached only by its raw bytes.
 */
#include "app/options/GameFolder.h"
#include "tests/support/TempDir.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Entries ending in "/" are folders; the rest are files.
struct FolderRow {
    const char* name;
    QStringList entries;
    bool holds;
};

// The rows fix the rules the test expects. Names match in any letter case. Only a whole name or a
// whole last extension counts, so x.pak.bak does not. A data name counts only for the right kind
// of entry, file or folder. Only the folder's own top level is searched.
const FolderRow kRows[] = {
    {"Empty", {}, false},
    {"LauncherConfigurationAnyCase", {"KAPLET.Cfg"}, true},
    {"LauncherConfigurationCopy", {"kaplet.cfg.bak", "kaplet.ini"}, false},
    {"PakFileAnyCase", {"readme.txt", "Data.PAK"}, true},
    {"T8nFile", {"songs.t8n"}, true},
    {"HiddenPakFile", {".pak"}, true},
    {"PakOnlyInTheMiddle", {"x.pak.bak", "pak", "t8n.txt"}, false},
    {"BackgroundFolder", {"RNR_BG/"}, true},
    {"MusicFolderEmpty", {"rnr_music/"}, true},
    {"FileNamedLikeTheDataFolder", {"rnr_bg", "rnr_music"}, false},
    {"FolderNamedLikeADataFile", {"old.pak/", "kaplet.cfg/"}, false},
    {"WinePrefix", {".wine/", "drive_c/", "system.reg"}, false},
    {"GameFilesOnlyInASubfolder", {"Games/kaplet.cfg", "Games/a.pak"}, false},
};

class HoldsGameFiles : public ::testing::TestWithParam<FolderRow> {};

TEST_P(HoldsGameFiles, TellsAGameFolderFromAnyOther) {
    const FolderRow& row = GetParam();
    TempDir dir;
    for (const QString& entry : row.entries) {
        if (entry.endsWith(QLatin1Char('/')))
            ASSERT_TRUE(QDir(dir.path()).mkpath(entry));
        else
            dir.write(entry, "x");
    }
    // holdsGameFiles takes the folder as native bytes, so the QString path is encoded with
    // QFile::encodeName first, the same way the non-UTF-8 test hands over raw bytes.
    EXPECT_EQ(holdsGameFiles(QFile::encodeName(dir.path())), row.holds);
}

INSTANTIATE_TEST_SUITE_P(Startup, HoldsGameFiles, ::testing::ValuesIn(kRows),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(HoldsGameFilesOutside, MissingOrUnreadableFolderHoldsNone) {
    TempDir dir;
    // The first path does not exist; the second names a regular file called a.pak, which must not
    // count as a folder holding game files.
    EXPECT_FALSE(holdsGameFiles(QFile::encodeName(dir.file(QStringLiteral("没有")))));
    EXPECT_FALSE(holdsGameFiles(QFile::encodeName(dir.write(QStringLiteral("a.pak"), "x"))));
}

// A folder whose name is not UTF-8 (GBK, from an archive made on Chinese Windows) is still
// looked into.
TEST(HoldsGameFilesOutside, FolderNamedInGbk) {
    TempDir dir;
    const QByteArray folder = QFile::encodeName(dir.path()) + "/\xD3\xCE\xCF\xB7";
    ASSERT_EQ(::mkdir(folder.constData(), 0755), 0);
    EXPECT_FALSE(holdsGameFiles(folder));
    const int fd = ::open((folder + "/KAPLET.CFG").constData(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ::close(fd);
    EXPECT_TRUE(holdsGameFiles(folder));
}

} // namespace
