#include "platform/FileServices.h"
#include "tests/support/OrdinaryUser.h"
#include "tests/support/TempDir.h"

#include <QDir>
#include <QFile>
#include <QStringDecoder>
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <optional>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

TEST(ResolvePath, FindsTheOneNameThatDiffersInLetterCase) {
    TempDir dir;
    dir.write("KAPLET.CFG", "x");
    dir.write("RNR_BG/a.pak", "x");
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

    const auto files = listFolderFiles(dir.path());
    ASSERT_TRUE(files);
    EXPECT_EQ(*files, QStringList({".hidden.pak", "A.pak", "a.PAK", "B.pak", "b.pak", "c",
                                   "dangling", "fifo.pak"}));
}

TEST(ListFolderFiles, NothingWhenTheFolderCannotBeListed) {
    TempDir dir;
    dir.write("file", "x");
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
    EXPECT_EQ(error, "文件已存在");

    // Nor the target of a link that stands on the name.
    QFile::link(dir.file("target.txt"), dir.file("link.txt"));
    EXPECT_EQ(writeUnicodeLinesExclusive(dir.file("link.txt"), {"new"}), WriteOutcome::NameTaken);
    EXPECT_FALSE(QFile::exists(dir.file("target.txt")));
}

// The reason is Chinese whatever the locale (the tests run in the C locale, where the C
// library answers in English), and nothing is left on disk.
TEST(WriteUnicodeLinesExclusive, FailsWithTheReasonInChinese) {
    TempDir dir;
    dir.write("plain", "x");
    ASSERT_TRUE(QDir().mkpath(dir.file("root's")));
    ASSERT_EQ(::chmod(QFile::encodeName(dir.file("root's")).constData(), 0555), 0);
    const QString longName = QString(300, u'长') + ".txt";
    const struct {
        const char* name;
        QString path;
        bool asOrdinaryUser;
        QString reason;
    } rows[] = {
        {"folder is a file", dir.file("plain/r.txt"), false, "路径中的一部分不是文件夹"},
        {"missing folder", dir.file("missing/r.txt"), false, "路径不存在"},
        {"name too long", dir.file(longName), false, "文件名过长"},
        {"someone else's folder", dir.file("root's/r.txt"), true, "权限不足"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        QString error;
        WriteOutcome outcome;
        {
            std::optional<AsOrdinaryUser> user;
            if (row.asOrdinaryUser)
                user.emplace();
            outcome = writeUnicodeLinesExclusive(row.path, {"a"}, &error);
        }
        EXPECT_EQ(outcome, WriteOutcome::Failed);
        EXPECT_EQ(error, row.reason);
    }
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
              QStringList({"plain", "root's"}));
    EXPECT_TRUE(QDir(dir.file("root's")).isEmpty());
}

// A file larger than the process may write: the system answers EFBIG.
TEST(WriteUnicodeLinesExclusive, AFileTooLargeGivesTheReasonInChineseAndNoFile) {
    TempDir dir;
    const QString path = dir.file("r.txt");
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        const struct rlimit limit = {100, 100};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        QString error;
        const WriteOutcome outcome = writeUnicodeLinesExclusive(path, {QString(200, u'x')}, &error);
        ::_exit(outcome == WriteOutcome::Failed && error == "文件过大" ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_FALSE(QFile::exists(path));
}

// The reasons that no test here can make the system give (the others come from real failures
// above and in the report and configuration tests), and the number for any other.
TEST(WriteFailureReason, ReasonsNoTestCanProvokeAndTheNumberForOthers) {
    const struct {
        int error;
        const char* reason;
    } rows[] = {
        {EDQUOT, "超出磁盘配额"},        {EIO, "输入/输出错误"},     {EPERM, "权限不足"},
        {ELOOP, "系统错误 (错误号 40)"}, {0, "系统错误 (错误号 0)"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.error);
        EXPECT_EQ(writeFailureReason(row.error), QString::fromUtf8(row.reason));
    }
}

// The per-user store: a file with no write bit stays as it is, for root too.
TEST(ReplaceUserFile, ReplacesAFileWithAWriteBitOnly) {
    const struct {
        const char* name;
        mode_t mode;
        bool replaced;
    } rows[] = {
        {"no write bit", 0444, false},
        {"owner may write", 0644, true},
        // Root may write it; the new file keeps the old one's mode.
        {"only the group may write", 0464, ::geteuid() == 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TempDir dir;
        const QString path = dir.write("R8Ired/registry.json", "old");
        ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), row.mode), 0);
        struct stat before {};
        ::stat(QFile::encodeName(path).constData(), &before);
        EXPECT_EQ(replaceUserFile(path, "new"), row.replaced);
        struct stat after {};
        ::stat(QFile::encodeName(path).constData(), &after);
        EXPECT_EQ(dir.read("R8Ired/registry.json"), row.replaced ? "new" : "old");
        if (!row.replaced) {
            EXPECT_EQ(after.st_ino, before.st_ino);
        }
        EXPECT_EQ(after.st_mode & 07777, row.mode);
        EXPECT_EQ(QDir(dir.file("R8Ired")).entryList(QDir::Files | QDir::Hidden),
                  QStringList{"registry.json"});
    }
    // A missing store is made, folder and all.
    TempDir dir;
    EXPECT_TRUE(replaceUserFile(dir.file("a/b/registry.json"), "v"));
    EXPECT_EQ(dir.read("a/b/registry.json"), "v");
}

TEST(BinaryFile, LooksUpOrdinaryFilesOnly) {
    TempDir dir;
    dir.write("a.pak", "x");
    dir.write(".a.pak", "x");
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
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(file.readAt(row.offset, buffer, row.size), row.ok);
    }
    ASSERT_TRUE(file.readAt(6, buffer, 4));
    EXPECT_EQ(QByteArray(buffer, 4), "6789");
    EXPECT_EQ(file.readSome(8, buffer, 16), 2);
    EXPECT_EQ(file.readSome(-3, buffer, 1), -1);
    file.close();
    EXPECT_FALSE(file.readAt(0, buffer, 1));
}
