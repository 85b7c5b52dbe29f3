/*
 * Tests that a profile write replaces the whole file in one step, or else leaves it exactly as it
 * was. The new text is built in a temporary file in the same folder and then renamed over the old
 * file, with in-place fallbacks when the folder cannot take new files. IniProfileTest seams let
 * tests simulate failures: a hook that runs before the rename and can refuse it, a switch that
 * forbids temporary files, and a switch that disables unnamed temporary files. entriesOf lists
 * each folder so tests can show that no stray file is left behind. Permission tests run the write
 * in a forked child, which drops to an ordinary user when running as root. Crash tests kill writer
 * processes at random moments.
 */
#include "platform/FileNames.h"
#include "platform/ini/IniProfile.h"

#include "tests/platform/IniText.h"
#include "tests/support/OrdinaryUser.h"
#include "tests/support/SupportMountNamespace.h"
#include "tests/support/TempDir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <grp.h>
#include <optional>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// Resets the engine's test seams whatever the test does.
struct SeamGuard {
    // Runs on every exit from a test, including an ASSERT that returns early, so a hook or the
    // forbidden flag cannot leak into later tests. The unnamed-temp-file switch is not reset here;
    // the tests that change it reset it themselves.
    ~SeamGuard() {
        IniProfileTest::setBeforeRenameHook({});
        IniProfileTest::setTempFilesForbidden(false);
    }
};

// Read by the folder's own bytes, so a folder named in GBK is listed too.
QStringList entriesOf(const QString& folder) {
    QStringList names;
    // A folder that cannot be opened gives an empty list rather than a failure.
    DIR* dir = ::opendir(nativePath(folder).constData());
    if (!dir)
        return names;
    while (const dirent* entry = ::readdir(dir)) {
        // Non-UTF-8 names still give one entry each, so counts of stray files stay right even when
        // a name does not convert cleanly.
        if (qstrcmp(entry->d_name, ".") != 0 && qstrcmp(entry->d_name, "..") != 0)
            names << QString::fromUtf8(entry->d_name);
    }
    ::closedir(dir);
    // Sorted so that tests can compare against literal lists regardless of the order readdir
    // returns.
    names.sort();
    return names;
}

TEST(ProfileAtomicWrite, CrashBeforeRenameLeavesTheOldFile) {
    SeamGuard guard;
    TempDir dir;
    const QByteArray original = "[S]\r\nk=old\r\n";
    const QString path = dir.write("kaplet.cfg", original);
    QByteArray seen;
    QString tempFolder;
    // The hook sees the finished temporary file before the rename. It records the file's bytes and
    // its folder.
    IniProfileTest::setBeforeRenameHook([&](const QString& temp) {
        QFile f(temp);
        if (f.open(QIODevice::ReadOnly))
            seen = f.readAll();
        tempFolder = QFileInfo(temp).absolutePath();
        // Returning false refuses the rename. This stands in for a crash at the last moment, so
        // writeProfileString must report failure.
        return false;
    });
    EXPECT_FALSE(writeProfileString(path, "S", "k", "new"));
    EXPECT_EQ(seen, "[S]\r\nk=new\r\n"); // the whole new file was ready beside the old one
    // The temporary file sits beside the target, because rename only replaces a file atomically
    // within one file system.
    EXPECT_EQ(tempFolder, QFileInfo(path).absolutePath());
    EXPECT_EQ(dir.read("kaplet.cfg"), original);
    // Even a refused rename must remove its temporary file.
    EXPECT_EQ(entriesOf(dir.path()), QStringList{"kaplet.cfg"});
}

TEST(ProfileAtomicWrite, ReplacesTheFileAndKeepsItsPermissions) {
    TempDir dir;
    const QString path = dir.write("t.ini", "[S]\r\nk=1\r\n");
    // 0604 is an unusual mode, so the permissions cannot match by chance through the default
    // umask.
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0604), 0);
    const ino_t oldInode = statOf(path).st_ino;
    ASSERT_TRUE(writeProfileString(path, "S", "k", "2"));
    const struct stat st = statOf(path);
    // A new inode shows that the file was replaced by a rename and not rewritten in place.
    EXPECT_NE(st.st_ino, oldInode);
    // The replacement carries over the old file's mode.
    EXPECT_EQ(st.st_mode & 07777, 0604u);
    EXPECT_EQ(dir.read("t.ini"), "[S]\r\nk=2\r\n");
    EXPECT_EQ(entriesOf(dir.path()), QStringList{"t.ini"});
}

TEST(ProfileAtomicWrite, WritesThroughASymbolicLinkToItsTarget) {
    TempDir dir;
    const QString target = dir.write("real/kaplet.cfg", "[S]\r\nk=1\r\n");
    QDir().mkpath(dir.file("game"));
    const QString link = dir.file("game/kaplet.cfg");
    // The relative target is resolved from the link's own folder, game/, which is why it starts
    // with "../".
    ASSERT_TRUE(QFile::link("../real/kaplet.cfg", link));
    ASSERT_TRUE(writeProfileString(link, "S", "k", "2"));
    // The link itself survives, and only its target receives the new contents; neither folder
    // keeps a temporary file.
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_EQ(dir.read("real/kaplet.cfg"), "[S]\r\nk=2\r\n");
    EXPECT_EQ(entriesOf(dir.file("game")), QStringList{"kaplet.cfg"});
    EXPECT_EQ(entriesOf(dir.file("real")), QStringList{"kaplet.cfg"});
    EXPECT_EQ(getProfileString(link, "S", "k"), "2");
    EXPECT_EQ(getProfileString(target, "S", "k"), "2");
}

TEST(ProfileAtomicWrite, DanglingLinkCreatesItsTarget) {
    TempDir dir;
    QDir().mkpath(dir.file("real"));
    // The link points into an existing folder at a file that does not exist yet. The write creates
    // that file and keeps the link.
    ASSERT_TRUE(QFile::link("real/kaplet.cfg", dir.file("kaplet.cfg")));
    ASSERT_TRUE(writeProfileString(dir.file("kaplet.cfg"), "S", "k", "v"));
    EXPECT_TRUE(QFileInfo(dir.file("kaplet.cfg")).isSymLink());
    EXPECT_EQ(dir.read("real/kaplet.cfg"), "[S]\r\nk=v\r\n");
}

TEST(ProfileAtomicWrite, WritesInPlaceWhereTheFolderForbidsNewFiles) {
    SeamGuard guard;
    TempDir dir;
    const QString path = dir.write("t.ini", "[S]\r\nk=a long old value\r\n");
    const ino_t inode = statOf(path).st_ino;
    // With temporary files forbidden, the write must happen in place, so the inode stays the same.
    IniProfileTest::setTempFilesForbidden(true);
    ASSERT_TRUE(writeProfileString(path, "S", "k", "new"));
    EXPECT_EQ(statOf(path).st_ino, inode);
    // The new value is shorter than the old one, so the file must also be truncated or the old
    // tail would remain.
    EXPECT_EQ(dir.read("t.ini"), "[S]\r\nk=new\r\n");
    // No file to write in place: nothing can be created.
    EXPECT_FALSE(writeProfileString(dir.file("other.ini"), "S", "k", "v"));
    EXPECT_FALSE(QFile::exists(dir.file("other.ini")));
}

// Several keys in one replacement: the bytes of one write after another, or no change at all.
TEST(ProfileAtomicWrite, SeveralKeysAreWrittenInOneReplacementOrNotAtAll) {
    SeamGuard guard;
    // The third entry names the first entry's section and key in lower case, so it overrides MUSIC
    // within the same batch. The batch must end up byte-for-byte equal to three separate writes.
    const std::vector<ProfileEntry> lists = {
        {"CONFIG", "MUSIC", "100-200,300,"}, {"CONFIG", "MAP", "1-99"}, {"config", "music", "x"}};
    const struct {
        const char* name;
        std::optional<QByteArray> file; // nullopt: no file yet
    } rows[] = {
        {"no file yet", std::nullopt},
        {"BOM-only Unicode file", QByteArray("\xFF\xFE")},
        {"old sections, no line end at the end", QByteArray("[MUSIC]\r\n1=100-200\r\n2=300")},
        {"CONFIG with one key and a comment",
         QByteArray("[CONFIG]\r\nMap=old\r\n;keep\r\n[INFO]\r\nUNICODE=1\r\n")},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // "one" gets the batch and "each" gets separate writes, and both start from the same
        // bytes.
        TempDir one, each;
        for (const TempDir* dir : {&one, &each}) {
            if (row.file)
                dir->write("kaplet.cfg", *row.file);
        }
        for (const ProfileEntry& e : lists)
            ASSERT_TRUE(writeProfileString(each.file("kaplet.cfg"), e.section, e.key, e.value));
        int replacements = 0;
        // Counts renames, to prove that the whole batch needs exactly one replacement.
        IniProfileTest::setBeforeRenameHook([&](const QString&) {
            ++replacements;
            return true;
        });
        ASSERT_TRUE(writeProfileStrings(one.file("kaplet.cfg"), lists));
        IniProfileTest::setBeforeRenameHook({});
        EXPECT_EQ(hexOf(one.read("kaplet.cfg")), hexOf(each.read("kaplet.cfg")));
        EXPECT_EQ(replacements, 1);

        // Refused: the replacement itself, or a later entry that would split a line.
        const QByteArray before = one.read("kaplet.cfg");
        const ino_t inode = statOf(one.file("kaplet.cfg")).st_ino;
        // First the rename is refused. Then a valid batch gains a value containing CR LF, which
        // must refuse every entry in it, including the valid ones before it. Either way the bytes,
        // the inode and the folder listing stay unchanged.
        std::vector<ProfileEntry> changed = {{"CONFIG", "MUSIC", "1"}, {"CONFIG", "MAP", "2"}};
        IniProfileTest::setBeforeRenameHook([](const QString&) { return false; });
        EXPECT_FALSE(writeProfileStrings(one.file("kaplet.cfg"), changed));
        IniProfileTest::setBeforeRenameHook({});
        changed.push_back({"CONFIG", "EVIL", "a\r\n[X]"});
        EXPECT_FALSE(writeProfileStrings(one.file("kaplet.cfg"), changed));
        EXPECT_EQ(one.read("kaplet.cfg"), before);
        EXPECT_EQ(statOf(one.file("kaplet.cfg")).st_ino, inode);
        EXPECT_EQ(entriesOf(one.path()), QStringList{"kaplet.cfg"});
    }
}

// ---- the file's own permissions ----

constexpr uid_t kOrdinaryId = AsOrdinaryUser::kNobody;

// Runs work in a child process, as an ordinary user when we are root (CI runs as root, and
// permissions do not stop root). Returns the child's exit code, or -1 when it did not exit.
int runInChild(const std::function<int()>& work, bool asOrdinaryUser) {
    // Flushes stdio buffers before fork so that output still pending is not written twice by
    // parent and child.
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (asOrdinaryUser && ::geteuid() == 0 &&
            (::setgroups(0, nullptr) != 0 || ::setresgid(kOrdinaryId, kOrdinaryId, kOrdinaryId) ||
             ::setresuid(kOrdinaryId, kOrdinaryId, kOrdinaryId) != 0))
            ::_exit(100);
        ::_exit(work());
    }
    int status = 0;
    // Gives -1 when fork fails, when the wait fails, or when the child was ended by a signal.
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

// A file with no write bit at all is read-only for root too; root may write any other file.
TEST(ProfileFilePermissions, AReadOnlyFileIsLeftAsItWasEvenForRoot) {
    SeamGuard guard;
    const bool root = ::geteuid() == 0;
    // In mode 0466 only the owner lacks write permission. That owner is the ordinary user, so the
    // write is refused even though others may write.
    const struct {
        const char* name;
        mode_t mode;
        bool asOrdinaryUser;
        bool tempFilesForbidden;
        bool written;
    } rows[] = {
        {"read-only, folder writable", 0444, true, false, false},
        {"read-only, folder forbids new files (in place)", 0444, true, true, false},
        {"read-only for the owner only", 0466, true, false, false},
        {"writable: the same user's write goes through", 0644, true, false, true},
        {"no write bit, root", 0444, false, false, false},
        {"no write bit at all, root", 0555, false, false, false},
        {"no write bit, root, folder forbids new files (in place)", 0444, false, true, false},
        {"only its owner may write it, root", 0600, false, false, true},
        {"only its group may write it, root", 0464, false, false, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TempDir dir;
        const QByteArray original = "[INFO]\r\nUNICODE=0\r\n";
        const QString path = dir.write("kaplet.cfg", original);
        const QByteArray native = QFile::encodeName(path);
        // The ordinary user's own file, in a folder the user may write.
        ASSERT_EQ(::chmod(QFile::encodeName(dir.path()).constData(), 0777), 0);
        if (root) {
            // When running as root, the file is handed to the same user the child becomes, so the
            // child writes as the file's owner.
            ASSERT_EQ(::chown(native.constData(), kOrdinaryId, kOrdinaryId), 0);
        }
        ASSERT_EQ(::chmod(native.constData(), row.mode), 0);
        const ino_t inode = statOf(path).st_ino;

        const int result = runInChild(
            [&] {
                // The switch is set only in the child, so the parent's seams are untouched.
                IniProfileTest::setTempFilesForbidden(row.tempFilesForbidden);
                return writeProfileString(path, "INFO", "UNICODE", "1") ? 1 : 0;
            },
            row.asOrdinaryUser);
        ASSERT_NE(result, 100) << "could not become an ordinary user";
        EXPECT_EQ(result, row.written ? 1 : 0);
        EXPECT_EQ(dir.read("kaplet.cfg"),
                  row.written ? QByteArray("[INFO]\r\nUNICODE=1\r\n") : original);
        if (!row.written) {
            // A refused write must not even replace the file with an identical copy.
            EXPECT_EQ(statOf(path).st_ino, inode);
        }
        EXPECT_EQ(statOf(path).st_mode & 07777, row.mode);
        if (root) {
            // The replacement file must keep the original owner as well as the mode.
            EXPECT_EQ(statOf(path).st_uid, kOrdinaryId) << "the owner was not kept";
        }
        EXPECT_EQ(entriesOf(dir.path()), QStringList{"kaplet.cfg"});
    }
}

// ---- crashes in the middle of writes ----

// Kills a child that keeps rewriting the file, at random moments, many times over. After each
// kill the file must be one of the two whole versions, and at most the one temporary file of
// that crash may lie beside it; the next write clears it.
struct CrashRun {
    // Number of writer processes killed.
    int kills = 0;
    // Kills after which the folder held anything besides the profile.
    int killsLeavingAStray = 0;
    // Largest number of extra entries seen after any single kill.
    int mostStrays = 0;
    // Kills after which the file matched neither whole version.
    int tornFiles = 0;
};

CrashRun killWritersRepeatedly(const QString& folder, bool unnamedTempFiles, int kills) {
    const QString path = folder + "/kaplet.cfg";
    // 20000-character values make each write long enough that a kill can land in the middle of
    // one.
    const QString a(20000, u'a'), b(20000, u'b');
    const QByteArray fileA = "[S]\r\nk=" + a.toLatin1() + "\r\n";
    const QByteArray fileB = "[S]\r\nk=" + b.toLatin1() + "\r\n";
    // The starting file is written directly, bypassing the profile code.
    QFile init(path);
    init.open(QIODevice::WriteOnly);
    init.write(fileA);
    init.close();

    CrashRun run;
    for (int i = 0; i < kills; ++i) {
        std::fflush(nullptr);
        const pid_t pid = ::fork();
        if (pid == 0) {
            // The child rewrites forever, alternating between the two versions; n = 0 writes b.
            // SIGKILL is its only way out.
            IniProfileTest::setUnnamedTempFilesDisabled(!unnamedTempFiles);
            for (int n = 0;; ++n)
                writeProfileString(path, "S", "k", n % 2 ? a : b);
        }
        ::usleep(useconds_t(QRandomGenerator::global()->bounded(500, 4000)));
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        ++run.kills;
        // The profile itself is subtracted; every remaining entry is a stray file.
        const int strays = int(entriesOf(folder).size()) - 1;
        run.mostStrays = std::max(run.mostStrays, strays);
        if (strays > 0)
            ++run.killsLeavingAStray;
        QFile file(path);
        // A file that cannot be read counts as empty, and so counts as torn.
        const QByteArray bytes = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        if (bytes != fileA && bytes != fileB)
            ++run.tornFiles;
    }
    return run;
}

TEST(ProfileAtomicWrite, KilledWritersLeaveAWholeFileAndNoLitter) {
    SeamGuard guard;
    constexpr int kKills = 600;
    for (const bool unnamed : {true, false}) {
        SCOPED_TRACE(unnamed ? "unnamed temporary files" : "named temporary files");
        TempDir dir;
        const CrashRun run = killWritersRepeatedly(dir.path(), unnamed, kKills);
        std::printf("[ crashes  ] %s temporary files: %d kills, %d left a stray file, at most %d "
                    "at once, %d torn\n",
                    unnamed ? "unnamed" : "named", run.kills, run.killsLeavingAStray,
                    run.mostStrays, run.tornFiles);
        EXPECT_EQ(run.tornFiles, 0);
        EXPECT_LE(run.mostStrays, 1);
        // The next write clears what the last crash left.
        IniProfileTest::setUnnamedTempFilesDisabled(!unnamed);
        ASSERT_TRUE(writeProfileString(dir.file("kaplet.cfg"), "S", "k", "done"));
        EXPECT_EQ(entriesOf(dir.path()), QStringList{"kaplet.cfg"});
        // Restored for the tests that follow.
        IniProfileTest::setUnnamedTempFilesDisabled(false);
    }
}

// A FAT disk has no unnamed files and keeps no modes, so every write takes the named temporary
// file and a refused change of mode; the figures must stay the same.
TEST(ProfileAtomicWrite, KilledWritersOnAFatDiskLeaveAWholeFileAndNoLitter) {
    constexpr int kKills = 600;
    // When a mounted folder is given, the crash run works directly on it. Otherwise the test
    // reruns itself through rerunInMountNamespace.
    if (const auto mounted = mountedFolder()) {
        ASSERT_TRUE(isOnFuse(*mounted)) << "the image is not mounted";
        const CrashRun run = killWritersRepeatedly(*mounted, true, kKills);
        std::printf("[ crashes  ] FAT through fusefat: %d kills, %d left a stray file, at most %d "
                    "at once, %d torn\n",
                    run.kills, run.killsLeavingAStray, run.mostStrays, run.tornFiles);
        EXPECT_EQ(run.tornFiles, 0);
        EXPECT_LE(run.mostStrays, 1);
        ASSERT_TRUE(writeProfileString(*mounted + "/kaplet.cfg", "S", "k", "done"));
        EXPECT_EQ(entriesOf(*mounted), QStringList{"kaplet.cfg"});
        return;
    }
    const QString unusable = fuseUnusableReason();
    if (!unusable.isEmpty())
        GTEST_SKIP() << "FUSE cannot be used here, so no FAT disk can be mounted: "
                     << unusable.toStdString();
    TempDir dir;
    ASSERT_TRUE(QDir().mkpath(dir.file("disk")));
    QString output;
    const bool mounted =
        rerunInMountNamespace(dir.file("disk"), kMountFat, QProcessEnvironment(), &output, 300000);
    // Only the child's crash-figure lines are copied to this process's output.
    for (const QString& line : output.split('\n')) {
        if (line.startsWith("[ crashes  ]"))
            std::printf("%s\n", qPrintable(line));
    }
    EXPECT_TRUE(mounted && rerunPassed(output)) << output.toStdString();
}

TEST(ProfileAtomicWrite, AWriteClearsOnlyStaleTemporaryFilesOfOurs) {
    TempDir dir;
    const QString path = dir.write("kaplet.cfg", "[S]\r\nk=1\r\n");
    // Only the first name matches the pattern ".kaplet.cfg.r8~" followed by six characters. It is
    // unlocked and belongs to this profile, so it is the one file the write may delete. "toolong"
    // has seven characters, and the other names carry a different suffix or belong to another
    // file.
    dir.write(".kaplet.cfg.r8~Ab3dEf", "left by a crash");
    dir.write(".kaplet.cfg.r8~Busy00", "a writer still at work");
    dir.write(".kaplet.cfg.backup", "the user's own");
    dir.write(".other.ini.r8~Ab3dEf", "another file's");
    dir.write(".kaplet.cfg.r8~toolong", "not one of our names");
    // A living writer holds a lock on its temporary file.
    const int busy = ::open(QFile::encodeName(dir.file(".kaplet.cfg.r8~Busy00")).constData(),
                            O_RDONLY | O_CLOEXEC);
    ASSERT_GE(busy, 0);
    ASSERT_EQ(::flock(busy, LOCK_EX), 0);

    ASSERT_TRUE(writeProfileString(path, "S", "k", "2"));
    ::close(busy);
    EXPECT_EQ(entriesOf(dir.path()),
              QStringList({".kaplet.cfg.backup", ".kaplet.cfg.r8~Busy00", ".kaplet.cfg.r8~toolong",
                           ".other.ini.r8~Ab3dEf", "kaplet.cfg"}));
    EXPECT_EQ(dir.read("kaplet.cfg"), "[S]\r\nk=2\r\n");
}

// ---- names that are not UTF-8 ----

TEST(ProfileFileNames, AFileInAFolderNamedInGbkBytesIsReadAndWrittenThere) {
    TempDir dir;
    const QByteArray folder = QFile::encodeName(dir.path()) + "/\xD3\xCE\xCF\xB7"; // 游戏 in GBK
    ASSERT_EQ(::mkdir(folder.constData(), 0755), 0);
    // Builds a QString path that maps back to the folder's exact bytes.
    const QString path = pathFromNative(folder + "/kaplet.cfg");
    // Both kinds of temporary file must work inside a folder with a non-UTF-8 name.
    for (const bool unnamed : {true, false}) {
        IniProfileTest::setUnnamedTempFilesDisabled(!unnamed);
        EXPECT_TRUE(writeProfileString(path, "INFO", "UNICODE", unnamed ? "1" : "0"));
        EXPECT_TRUE(writeProfileString(path, "INFO", "UPDATE", "公告"));
        EXPECT_EQ(getProfileString(path, "INFO", "UNICODE"), unnamed ? "1" : "0");
        EXPECT_EQ(getProfileString(path, "INFO", "UPDATE"), "公告");
    }
    IniProfileTest::setUnnamedTempFilesDisabled(false);
    // Reads through the raw byte path to see exactly what reached the disk.
    const int fd = ::open((folder + "/kaplet.cfg").constData(), O_RDONLY);
    ASSERT_GE(fd, 0);
    char buffer[64] = {};
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    ::close(fd);
    // The file was created missing, so it is ANSI and holds the value in the ANSI code page.
    // UNICODE=0 comes from the loop's last pass.
    EXPECT_EQ(QByteArray(buffer, int(n)), "[INFO]\r\nUNICODE=0\r\nUPDATE=\xB9\xAB\xB8\xE6\r\n");
    // Nothing else was made, neither a lossy twin of the folder nor a temporary file.
    EXPECT_EQ(entriesOf(dir.path()).size(), 1);
    // section('/', 0, -2) drops the last part of the path, giving the file's folder.
    EXPECT_EQ(entriesOf(path.section('/', 0, -2)), QStringList{"kaplet.cfg"});
}

} // namespace
