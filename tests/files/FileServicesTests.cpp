/*
 * Tests the file helpers: resolvePath matches a path onto existing names that differ only in
 * letter case, listFolderFiles lists a folder's non-folder entries, writeUnicodeLinesExclusive
 * creates a UTF-16 report but never over an existing name, and BinaryFile opens and reads ordinary
 * files by offset. Each test builds its own files in a fresh TempDir, so no state carries between
 * tests. The table-driven tests label each row with SCOPED_TRACE, so a failure names its case.
 */
#include "platform/FileServices.h"
#include "tests/support/TempDir.h"

#include <QDir>
#include <QFile>
#include <QStringDecoder>
#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

TEST(ResolvePath, FindsTheOneNameThatDiffersInLetterCase) {
    TempDir dir;
    dir.write("KAPLET.CFG", "x");
    dir.write("RNR_BG/a.pak", "x");
    // The both and exact folders each hold two spellings of one name. An exact match wins, while
    // two case-only matches leave the path unchanged.
    dir.write("both/Rnr_Music/x", "x");
    dir.write("both/RNR_MUSIC/x", "x");
    dir.write("exact/rnr_bg/x", "x");
    dir.write("exact/RNR_BG/x", "x");
    const QString root = dir.path() + '/';
    const struct {
        const char* name;
        QString path;
        QString expected;
    } rows[] = {
        {"exact name kept", root + "KAPLET.CFG", root + "KAPLET.CFG"},
        {"file in other case", root + "kaplet.cfg", root + "KAPLET.CFG"},
        {"folder keeps its trailing slash", root + "rnr_bg/", root + "RNR_BG/"},
        {"every component resolves", root + "rnr_bg/A.PAK", root + "RNR_BG/a.pak"},
        {"exact match wins over case matches", root + "exact/rnr_bg", root + "exact/rnr_bg"},
        {"two candidates: unchanged", root + "both/rnr_music/", root + "both/rnr_music/"},
        {"nothing matches: unchanged", root + "rnr_music/", root + "rnr_music/"},
        {"missing part in the middle: unchanged", root + "nope/a.pak", root + "nope/a.pak"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(resolvePath(row.path), row.expected);
    }
}

TEST(ListFolderFiles, ListsEverythingButFoldersInStableOrder) {
    TempDir dir;
    for (const char* name : {"b.pak", "B.pak", "a.PAK", "A.pak", ".hidden.pak", "c"})
        dir.write(name, "x");
    QDir(dir.path()).mkpath("sub.pak");
    QFile::link(dir.file("sub.pak"), dir.file("folder-link"));
    QFile::link(dir.file("gone"), dir.file("dangling"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(dir.file("fifo.pak")).constData(), 0644), 0);

    // The expected order compares names without regard to case and puts the upper-case one first
    // on a tie, as A.pak before a.PAK. The folder and the link to it are left out, while the
    // dangling link and the fifo stay.
    const auto files = listFolderFiles(dir.path());
    ASSERT_TRUE(files);
    EXPECT_EQ(*files, QStringList({".hidden.pak", "A.pak", "a.PAK", "B.pak", "b.pak", "c",
                                   "dangling", "fifo.pak"}));
}

TEST(ListFolderFiles, NothingWhenTheFolderCannotBeListed) {
    TempDir dir;
    dir.write("file", "x");
    // A false result, not an empty list, marks a missing path or a plain file.
    EXPECT_FALSE(listFolderFiles(dir.file("missing")));
    EXPECT_FALSE(listFolderFiles(dir.file("file")));
    const auto empty = listFolderFiles(dir.path() + "/");
    ASSERT_TRUE(empty);
    EXPECT_EQ(*empty, QStringList({"file"}));
}

TEST(WriteUnicodeLinesExclusive, WritesUtf16WithBomAndCrLf) {
    TempDir dir;
    QString error;
    EXPECT_EQ(writeUnicodeLinesExclusive(dir.file("r.txt"), {"a", "检", ""}, &error),
              WriteOutcome::Written);
    // After the BOM fffe, every line ends in CR LF (0d000a00), the empty last line included.
    EXPECT_EQ(dir.read("r.txt").toHex(), "fffe61000d000a00c0680d000a000d000a00");
    // Even an empty report is a complete file.
    EXPECT_EQ(writeUnicodeLinesExclusive(dir.file("e.txt"), {}), WriteOutcome::Written);
    EXPECT_EQ(dir.read("e.txt").toHex(), "fffe");
}

TEST(WriteUnicodeLinesExclusive, NeverReplacesAnExistingFile) {
    TempDir dir;
    dir.write("r.txt", "keep");
    QString error;
    EXPECT_EQ(writeUnicodeLinesExclusive(dir.file("r.txt"), {"new"}, &error),
              WriteOutcome::NameTaken);
    EXPECT_EQ(dir.read("r.txt"), "keep");
    // The reason is the system's text for EEXIST, the same error an exclusive create reports.
    EXPECT_EQ(error, qt_error_string(EEXIST));

    // Nor the target of a link that stands on the name.
    QFile::link(dir.file("target.txt"), dir.file("link.txt"));
    // The link dangles, yet its name still counts as taken, and nothing is created through it.
    EXPECT_EQ(writeUnicodeLinesExclusive(dir.file("link.txt"), {"new"}), WriteOutcome::NameTaken);
    EXPECT_FALSE(QFile::exists(dir.file("target.txt")));
}

TEST(WriteUnicodeLinesExclusive, FailsWithTheSystemsReason) {
    TempDir dir;
    dir.write("plain", "x");
    QString error;
    // A plain file in the middle of the path gives ENOTDIR, and a missing folder gives ENOENT.
    EXPECT_EQ(writeUnicodeLinesExclusive(dir.file("plain/r.txt"), {"a"}, &error),
              WriteOutcome::Failed);
    EXPECT_EQ(error, qt_error_string(ENOTDIR));
    EXPECT_EQ(writeUnicodeLinesExclusive(dir.file("missing/r.txt"), {"a"}, &error),
              WriteOutcome::Failed);
    EXPECT_EQ(error, qt_error_string(ENOENT));
}

TEST(BinaryFile, LooksUpOrdinaryFilesOnly) {
    TempDir dir;
    dir.write("a.pak", "x");
    dir.write(".a.pak", "x");
    // Only a leading dot in the last name makes a file hidden. Folders, fifos and missing names
    // are never ordinary files either.
    dir.write("sub/.hidden/b.pak", "x"); // only the name itself counts
    QDir(dir.path()).mkdir("folder");
    ASSERT_EQ(::mkfifo(QFile::encodeName(dir.file("fifo")).constData(), 0644), 0);
    const struct {
        const char* name;
        bool ordinary;
    } rows[] = {
        {"a.pak", true},   {".a.pak", false}, {"sub/.hidden/b.pak", true},
        {"folder", false}, {"fifo", false},   {"missing", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(BinaryFile::isOrdinaryFile(dir.file(row.name)), row.ordinary);
    }
}

TEST(BinaryFile, OpensRegularFilesWithoutBlockingOnAFifo) {
    TempDir dir;
    ASSERT_EQ(::mkfifo(QFile::encodeName(dir.file("fifo")).constData(), 0644), 0);
    BinaryFile file;
    // A plain open of a fifo with no writer blocks, so this line only returns if open refuses the
    // fifo without waiting. A failed open leaves the file closed.
    EXPECT_FALSE(file.open(dir.file("fifo")));
    EXPECT_FALSE(file.open(dir.path()));
    EXPECT_FALSE(file.isOpen());
    ASSERT_TRUE(file.open(dir.write("f", "0123456789")));
    EXPECT_EQ(file.length(), 10);
}

TEST(BinaryFile, ReadsExactlyWithinTheFile) {
    TempDir dir;
    BinaryFile file;
    ASSERT_TRUE(file.open(dir.write("f", "0123456789")));
    char buffer[16] = {};
    const struct {
        const char* name;
        std::int64_t offset;
        std::size_t size;
        bool ok;
    } rows[] = {
        {"whole file", 0, 10, true},   {"last byte", 9, 1, true},
        {"past the end", 9, 2, false}, {"at the end", 10, 1, false},
        {"negative", -1, 1, false},    {"far beyond", std::int64_t(1) << 62, 4, false},
    };
    // readAt reads all or nothing. At offset 9, one byte of the ten is left, so a 2-byte read
    // fails instead of returning a short read.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(file.readAt(row.offset, buffer, row.size), row.ok);
    }
    ASSERT_TRUE(file.readAt(6, buffer, 4));
    EXPECT_EQ(QByteArray(buffer, 4), "6789");
    // readSome returns the count it read: at offset 8 of a 10-byte file, 2 of the 16 bytes asked.
    // It returns -1 for a negative offset.
    EXPECT_EQ(file.readSome(8, buffer, 16), 2);
    EXPECT_EQ(file.readSome(-3, buffer, 1), -1);
    file.close();
    EXPECT_FALSE(file.readAt(0, buffer, 1));
}
