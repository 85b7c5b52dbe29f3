#include "platform/FileServices.h"
#include "tests/support/DeepFolder.h"
#include "tests/support/OrdinaryUser.h"
#include "tests/support/TempDir.h"

#include "platform/FileNames.h"

#include <QDir>
#include <QFile>
#include <QStringDecoder>
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <optional>
#include <random>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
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

// The order comes from a folded key made once per name; it must be the order that comparing the
// shown names case-insensitively gives, for every kind of character: ASCII, the special folds
// (ß, ſ, the Kelvin sign, Cherokee), pairs of surrogates beside BMP characters above them, and
// GBK bytes that show like a UTF-8 name.
TEST(ListFolderFiles, TheFoldedKeyOrdersAsACaseInsensitiveComparisonOfTheShownNames) {
    const QList<QByteArray> pieces = {
        "a",
        "A",
        "b",
        "B",
        "_",
        ".",
        "1",
        "\xC3\x9F",     // ß
        "\xE1\xBA\x9E", // ẞ
        "\xC5\xBF",     // ſ
        "s",
        "S",
        "k",
        "\xE2\x84\xAA", // Kelvin sign
        "\xC4\xB0",     // İ
        "\xC4\xB1",     // ı
        "\xCE\xA3",
        "\xCF\x82",
        "\xCF\x83", // Σ ς σ
        "\xE1\x8E\xA0",
        "\xEA\xAD\xB0", // Cherokee Ꭰ and its small form
        "\xF0\x90\x90\x80",
        "\xF0\x90\x90\xA8", // Deseret 𐐀 𐐨
        "\xF0\x9F\x98\x80", // an emoji, a pair of surrogates
        "\xEF\xBC\xA1",
        "\xEF\xBD\x81",
        "\xEF\xBF\xBD", // Ａ ａ U+FFFD
        "\xE5\x9D\x8F", // 坏 in UTF-8
        "\xBB\xB5",     // 坏 in GBK
        "\xEF\xBB\xBF", // a byte-order mark
    };
    std::mt19937 random(28);
    std::vector<ListedName> names;
    for (int i = 0; i < 3000; ++i) {
        QByteArray bytes;
        for (int n = 1 + int(random() % 4); n > 0; --n)
            bytes += pieces[qsizetype(random() % pieces.size())];
        names.push_back({bytes, {}});
    }
    std::vector<ListedName> expected = names;
    for (ListedName& name : expected)
        name.shown = displayPath(pathFromNative(name.bytes));
    std::stable_sort(expected.begin(), expected.end(), [](const auto& a, const auto& b) {
        const int folded = a.shown.compare(b.shown, Qt::CaseInsensitive);
        if (folded != 0)
            return folded < 0;
        if (a.shown != b.shown)
            return a.shown < b.shown;
        return pathFromNative(a.bytes) < pathFromNative(b.bytes);
    });
    sortListedNames(names);
    ASSERT_EQ(names.size(), expected.size());
    for (size_t i = 0; i < names.size(); ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(names[i].bytes.toHex(), expected[i].bytes.toHex());
        ASSERT_EQ(names[i].shown, expected[i].shown);
    }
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

TEST(OpenFolder, EntersAFolderAsTheKernelFindsIt) {
    TempDir dir;
    dir.write("game/kaplet.cfg", "x");
    dir.write("plain", "x");
    ASSERT_TRUE(QDir().mkpath(dir.file("other")));
    ASSERT_EQ(::symlink("../game", QFile::encodeName(dir.file("other/lnk")).constData()), 0);
    ASSERT_TRUE(QDir().mkpath(dir.file("locked/inner")));
    ASSERT_EQ(::chmod(QFile::encodeName(dir.file("locked")).constData(), 0), 0);
    const QByteArray base = QFile::encodeName(dir.path());
    ASSERT_EQ(::chmod(base.constData(), 0755), 0);
    const struct {
        const char* name;
        QByteArray path;
        bool asOrdinaryUser;
        int error;          // 0: entered
        const char* reason; // folderFailureReason of the error
    } rows[] = {
        {"a folder", base + "/game", false, 0, ""},
        // "..": from where the link led, as cd -P and ls go, not by cutting the text.
        {"a link, then ..", base + "/other/lnk/../game", false, 0, ""},
        {"no read permission needed", base + "/locked", true, 0, ""},
        {"missing", base + "/missing", false, ENOENT, "路径不存在"},
        {"a file on the way", base + "/plain/x", false, ENOTDIR, "路径中的一部分不是文件夹"},
        {"a file itself", base + "/plain", false, ENOTDIR, "路径中的一部分不是文件夹"},
        {"behind a folder that may not be entered", base + "/locked/inner", true, EACCES,
         "权限不足"},
        {"empty", "", false, ENOENT, "路径不存在"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        int error = -1;
        int fd = -1;
        {
            std::optional<AsOrdinaryUser> user;
            if (row.asOrdinaryUser)
                user.emplace();
            fd = openFolder(row.path, &error);
        }
        if (row.error == 0) {
            ASSERT_GE(fd, 0);
            struct stat st {};
            EXPECT_EQ(::fstatat(fd, "kaplet.cfg", &st, 0) == 0,
                      QByteArray(row.name) != "no read permission needed");
            ::close(fd);
        } else {
            EXPECT_EQ(fd, -1);
            EXPECT_EQ(error, row.error);
            EXPECT_EQ(folderFailureReason(error), QString::fromUtf8(row.reason));
        }
    }
    ::chmod(QFile::encodeName(dir.file("locked")).constData(), 0755);
    EXPECT_EQ(folderFailureReason(ELOOP), "符号链接层数过多");
}

// A path longer than PATH_MAX, from the current folder: the system refuses it in one call, the
// kernel still reaches it a part at a time, and so does openFolder.
TEST(OpenFolder, EntersAPathLongerThanPathMaxFromTheCurrentFolder) {
    TempDir dir;
    const int start = ::open(QFile::encodeName(dir.path()).constData(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(start, 0);
    QByteArray relative;
    const int deep = makeDeepFolder(start, &relative);
    ASSERT_GE(deep, 0);
    ASSERT_EQ(::mkdirat(deep, "game", 0755), 0);
    const int marker = ::openat(deep, "game/marker", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(marker, 0);
    ::close(marker);
    ::close(deep);
    relative += "/game";
    ASSERT_GT(relative.size(), PATH_MAX);

    const int here = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_EQ(::fchdir(start), 0);
    int error = 0;
    const int fd = openFolder(relative, &error);
    const int missing = openFolder(relative + "/nothing", &error);
    ASSERT_EQ(::fchdir(here), 0);
    ::close(here);
    EXPECT_EQ(missing, -1);
    EXPECT_EQ(error, ENOENT);
    ASSERT_GE(fd, 0);
    // The very folder made at the bottom.
    struct stat st {};
    EXPECT_EQ(::fstatat(fd, "marker", &st, 0), 0);
    ::close(fd);
    removeTree(start, QByteArray(200, 'd').constData());
    ::close(start);
}

// The look-up finds a regular file, then the name is swapped for a link to a FIFO before the
// open: the open must not follow it, or it would release the FIFO's waiting writer. A name
// swapped back and forth many times while it is opened again and again catches the gap.
TEST(BinaryFile, ALinkSwappedInAfterTheLookUpIsNotFollowed) {
    TempDir dir;
    dir.write("x.pak", "regular");
    const QByteArray base = QFile::encodeName(dir.path());
    const QByteArray fifo = base + "/fifo";
    ASSERT_EQ(::mkfifo(fifo.constData(), 0644), 0);
    ASSERT_EQ(::symlink("fifo", (base + "/swap").constData()), 0);
    const int folder = ::open(base.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);

    std::atomic<bool> released = false;
    std::atomic<bool> done = false;
    std::thread writer([&] {
        const int fd = ::open(fifo.constData(), O_WRONLY | O_CLOEXEC);
        if (!done)
            released = true;
        if (fd >= 0)
            ::close(fd);
    });
    std::thread swapper([&] {
        while (!done)
            ::renameat2(folder, "x.pak", folder, "swap", RENAME_EXCHANGE);
    });
    int opened = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(700);
    while (std::chrono::steady_clock::now() < until && !released) {
        BinaryFile file;
        if (file.openOrdinaryAt(folder, "x.pak")) {
            ++opened;
            EXPECT_EQ(file.length(), 7);
        }
    }
    done = true;
    swapper.join();
    EXPECT_FALSE(released) << "a link swapped in was followed to the FIFO";
    EXPECT_GT(opened, 0);
    const int reader = ::open(fifo.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    writer.join();
    ::close(reader);
    ::close(folder);
}
