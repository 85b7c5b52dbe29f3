#include "datacheck/PakScan.h"
#include "datacheck/CheckReport.h"
#include "platform/FileNames.h"
#include "platform/FileServices.h"
#include "tests/datacheck/PakBuilder.h"
#include "tests/support/DeepFolder.h"
#include "tests/support/OrdinaryUser.h"
#include "tests/support/TempDir.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Records what the scan shows, in order; can be told to request a stop at the n-th yield.
class FakeHost : public ScanHost {
public:
    void setProgress(const ScanProgress& progress) override {
        statuses << scanProgressText(progress);
        progressBytes << progress.subfolderBytes + progress.nameBytes;
    }
    void appendEntry(const ScanEntry& entry) override {
        entries << entry.line;
        records.push_back(entry);
    }
    void processPendingMessages() override {
        ++yields;
        if (yields == stopAtYield)
            stopRequested = true;
        if (onYield)
            onYield();
    }
    bool isStopRequested() const override { return stopRequested; }
    void setBusyPointer(bool busy) override {
        pointerChanges << busy;
        isBusy = busy;
    }

    QStringList statuses;
    QList<QByteArray> progressBytes; // subfolder and name bytes of each file announced
    QStringList entries;
    std::vector<ScanEntry> records;
    QList<bool> pointerChanges;
    bool isBusy = false;
    int yields = 0;
    int stopAtYield = -1;
    bool stopRequested = false;
    std::function<void()> onYield;
};

const QByteArray kGood = PakBuilder::intact(3);
const QByteArray kBad = setByte(PakBuilder::intact(3), PakBuilder::intact(3).size() - 1, 0);

QString progress(int counter, int total, const QString& name) {
    return QStringLiteral("正在检查第 %1 个文件,共有 %2 个文件:\n%3")
        .arg(counter)
        .arg(total)
        .arg(name);
}

QString root(const TempDir& dir) {
    return dir.path() + QLatin1Char('/');
}

// A game folder with a damaged file in each of the three folders and one intact file.
void makeGameFolder(const TempDir& dir) {
    dir.write("b.pak", kBad);
    dir.write("a.t8n", kGood);
    dir.write("rnr_bg/bg.t8n", kBad);
    dir.write("rnr_music/.hidden.pak", kGood);
}

} // namespace

TEST(PakScan, ScansTheThreeFoldersInOrder) {
    TempDir dir;
    makeGameFolder(dir);
    FakeHost host;
    DetectAllFolders(root(dir), host);
    EXPECT_EQ(host.entries, QStringList({"b.pak (文件已损坏)", "rnr_bg/bg.t8n (文件已损坏)",
                                         "rnr_music/.hidden.pak (文件名不可识别)"}));
    EXPECT_EQ(host.statuses,
              QStringList({progress(1, 2, "a.t8n"), progress(2, 2, "b.pak"),
                           progress(1, 1, "bg.t8n"), progress(1, 1, ".hidden.pak")}));
    EXPECT_EQ(host.pointerChanges, QList<bool>({true, false, true, false, true, false}));
}

TEST(PakScan, CountsMatchingFilesAgainstAllFiles) {
    TempDir dir;
    // Ten files, three of them tested; subfolders are not files.
    for (const char* name : {"A.PAK", "b.pak", "c.txt", "d.T8N", "e.pak.bak", "f.t8n", "g", "h.Pak",
                             ".pak", "kaplet.cfg"})
        dir.write(name, kGood);
    QDir(dir.path()).mkpath("sub.pak");
    FakeHost host;
    DetectPak(root(dir), QString(), host);
    EXPECT_EQ(host.statuses, QStringList({progress(1, 10, ".pak"), progress(2, 10, "b.pak"),
                                          progress(3, 10, "f.t8n")}));
    EXPECT_EQ(host.entries, QStringList({".pak (文件名不可识别)"}));
    EXPECT_EQ(host.yields, 3);
}

TEST(PakScan, StopDuringFirstFolderTestsNothingMore) {
    TempDir dir;
    dir.write("1.pak", kBad);
    dir.write("2.pak", kBad);
    dir.write("3.pak", kBad);
    dir.write("rnr_bg/x.pak", kBad);
    dir.write("rnr_bg/y.pak", kBad);
    dir.write("rnr_music/z.pak", kBad);
    FakeHost host;
    host.stopAtYield = 2;
    DetectAllFolders(root(dir), host);
    EXPECT_EQ(host.entries, QStringList({"1.pak (文件已损坏)"}));
    // The other folders still open and show their first file, then stop before testing it.
    EXPECT_EQ(host.statuses, QStringList({progress(1, 3, "1.pak"), progress(2, 3, "2.pak"),
                                          progress(1, 2, "x.pak"), progress(1, 1, "z.pak")}));
    EXPECT_FALSE(host.isBusy);
    EXPECT_EQ(host.pointerChanges.size(), 6);
}

// Later files change while earlier ones are checked (after the scan may have begun reading
// them ahead): each is judged as it is when its turn comes.
TEST(PakScan, FilesChangedDuringTheScanAreJudgedAsTheyAreWhenTheirTurnComes) {
    TempDir dir;
    for (const char* name : {"a.pak", "b.pak", "c.pak", "d.pak", "f.pak"})
        dir.write(name, kGood);
    dir.write("e.pak", kBad);
    FakeHost host;
    host.onYield = [&] {
        if (host.yields != 2)
            return;
        dir.write("b.pak", kBad); // rewritten in place
        QFile::remove(dir.file("c.pak"));
        dir.write("e.new", kGood); // replaced as a whole
        ASSERT_EQ(::rename(QFile::encodeName(dir.file("e.new")).constData(),
                           QFile::encodeName(dir.file("e.pak")).constData()),
                  0);
        dir.write("f.new", kBad);
        ASSERT_EQ(::rename(QFile::encodeName(dir.file("f.new")).constData(),
                           QFile::encodeName(dir.file("f.pak")).constData()),
                  0);
    };
    DetectPak(root(dir), QString(), host);
    EXPECT_EQ(host.entries,
              QStringList({"b.pak (文件已损坏)", "c.pak (文件名不可识别)", "f.pak (文件已损坏)"}));
}

// Opening a FIFO releases a writer that waits for a reader: the scan, reading ahead or not,
// must leave it waiting, whether the FIFO stands under a data file's name itself or behind a
// link or two. A device (or a link to one) is never opened either.
TEST(PakScan, AFifoOrADeviceAmongTheDataFilesIsNeverOpened) {
    const struct {
        const char* name;
        const char* link;  // b.pak is a link to this, or the FIFO itself when empty
        const char* link2; // a second link on the way
    } rows[] = {
        {"a FIFO", "", ""},
        {"a link to a FIFO", "fifo", ""},
        {"a link to a link to a FIFO", "hop", "fifo"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TempDir dir;
        dir.write("a.pak", kGood);
        const QByteArray base = QFile::encodeName(dir.path());
        const QByteArray fifo = base + (*row.link ? "/fifo" : "/b.pak");
        ASSERT_EQ(::mkfifo(fifo.constData(), 0644), 0);
        if (*row.link) {
            ASSERT_EQ(::symlink(row.link, (base + "/b.pak").constData()), 0);
        }
        if (*row.link2) {
            ASSERT_EQ(::symlink(row.link2, (base + "/" + row.link).constData()), 0);
        }
        // A character device (as root: a twin of /dev/null), else a link to one.
        const QByteArray device = base + "/c.pak";
        if (::mknod(device.constData(), S_IFCHR | 0644, makedev(1, 3)) != 0) {
            ASSERT_EQ(::symlink("/dev/null", device.constData()), 0);
        }
        dir.write("d.pak", kGood);
        std::atomic<bool> released = false;
        std::thread writer([&] {
            const int fd = ::open(fifo.constData(), O_WRONLY | O_CLOEXEC);
            released = true;
            if (fd >= 0)
                ::close(fd);
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(50)); // the writer waits in open
        FakeHost host;
        DetectPak(root(dir), QString(), host);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_FALSE(released) << "the scan opened the FIFO";
        EXPECT_EQ(host.entries, QStringList({"b.pak (文件名不可识别)", "c.pak (文件名不可识别)"}));
        // Let the writer go.
        const int reader = ::open(fifo.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        writer.join();
        ::close(reader);
    }
}

// The scan works relative to the folder it was given open: a game folder whose path is longer
// than PATH_MAX, which no call taking the whole path could reach, is scanned all the same.
TEST(PakScan, AGameFolderBeyondPathMaxIsScannedThroughItsOpenDescriptor) {
    TempDir dir;
    const int start = ::open(QFile::encodeName(dir.path()).constData(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(start, 0);
    QByteArray relative;
    const int deep = makeDeepFolder(start, &relative);
    ASSERT_GE(deep, 0);
    ASSERT_EQ(::mkdirat(deep, "game", 0755), 0);
    ASSERT_EQ(::mkdirat(deep, "game/RNR_BG", 0755), 0);
    const struct {
        const char* name;
        QByteArray bytes;
    } files[] = {{"game/a.pak", kGood}, {"game/b.pak", kBad}, {"game/RNR_BG/x.t8n", kBad}};
    for (const auto& f : files) {
        const int fd = ::openat(deep, f.name, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, f.bytes.constData(), size_t(f.bytes.size())), f.bytes.size());
        ::close(fd);
    }
    const int game = ::openat(deep, "game", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(deep);
    ASSERT_GE(game, 0);
    FakeHost host;
    DetectAllFolders(game, host);
    // The descriptor stays the caller's, still open and usable.
    struct stat st {};
    EXPECT_EQ(::fstatat(game, "a.pak", &st, 0), 0);
    ::close(game);
    EXPECT_EQ(host.entries, QStringList({"b.pak (文件已损坏)", "RNR_BG/x.t8n (文件已损坏)"}));
    EXPECT_EQ(host.statuses, QStringList({progress(1, 2, "a.pak"), progress(2, 2, "b.pak"),
                                          progress(1, 1, "x.t8n")}));
    removeTree(start, QByteArray(200, 'd').constData());
    ::close(start);
}

TEST(PakScan, MissingFoldersAreSkippedQuietly) {
    TempDir dir;
    dir.write("rnr_music/m.pak", kBad);
    FakeHost host;
    DetectAllFolders(root(dir) + "no such folder/", host);
    EXPECT_TRUE(host.statuses.isEmpty());
    EXPECT_EQ(host.pointerChanges, QList<bool>({true, false, true, false, true, false}));

    DetectAllFolders(root(dir), host);
    EXPECT_EQ(host.entries, QStringList({"rnr_music/m.pak (文件已损坏)"}));
    EXPECT_FALSE(host.isBusy);
}

// A data folder is found whatever its letter case on disk, and every folder named so is
// scanned, in byte order of the names, each reported by its own name: a path that exists.
TEST(PakScan, EveryLetterCaseTwinOfADataFolderIsScannedUnderItsOwnName) {
    const struct {
        const char* name;
        QStringList files;
        QStringList entries;
    } rows[] = {
        {"one folder in other case",
         {"RNR_BG/x.pak", "Rnr_Music/y.t8n"},
         {"RNR_BG/x.pak (文件已损坏)", "Rnr_Music/y.t8n (文件已损坏)"}},
        {"twins, no exact name",
         {"Rnr_Bg/b.pak", "RNR_BG/a.pak", "RNR_BG/c.pak"},
         {"RNR_BG/a.pak (文件已损坏)", "RNR_BG/c.pak (文件已损坏)", "Rnr_Bg/b.pak (文件已损坏)"}},
        {"the exact name is one twin among others",
         {"rnr_music/m.pak", "RNR_MUSIC/n.pak", "rnr_bg/g.pak"},
         {"rnr_bg/g.pak (文件已损坏)", "RNR_MUSIC/n.pak (文件已损坏)",
          "rnr_music/m.pak (文件已损坏)"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TempDir dir;
        for (const QString& file : row.files)
            dir.write(file, kBad);
        dir.write("rnr_bg.pak", kGood); // a file of that name but for its ending is no twin
        dir.write("RNR_BG2/z.pak", kBad);
        FakeHost host;
        DetectAllFolders(root(dir), host);
        EXPECT_EQ(host.entries, row.entries);
        // One busy pointer for each of the three folder scans, twins or not.
        EXPECT_EQ(host.pointerChanges, QList<bool>({true, false, true, false, true, false}));
    }
}

TEST(PakScan, NamesThatCannotBeLookedUpAreUnrecognised) {
    TempDir dir;
    // Bytes of another code page ("坏" in GB2312) are no UTF-8, yet they name an intact file.
    const QByteArray raw = QFile::encodeName(dir.path()) + "/\xBB\xB5.pak";
    const int fd = ::open(raw.constData(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, kGood.constData(), size_t(kGood.size())), kGood.size());
    ::close(fd);
    ASSERT_EQ(::mkfifo(QFile::encodeName(dir.file("pipe.pak")).constData(), 0644), 0);
    dir.write("<b>x&lt;.pak", kBad);

    FakeHost host;
    DetectPak(root(dir), QString(), host);
    EXPECT_EQ(host.entries,
              QStringList({"<b>x&lt;.pak (文件已损坏)", "pipe.pak (文件名不可识别)"}));
    EXPECT_EQ(host.statuses[0], progress(1, 3, "<b>x&lt;.pak"));
    EXPECT_EQ(host.statuses.value(2), progress(3, 3, "坏.pak"));
}

TEST(PakScan, AFolderThatExistsButCannotBeListedAddsOneEntryAndTheScanGoesOn) {
    // Each row locks one folder away from an ordinary user: the working folder keeps only its
    // search permission, so its subfolders stay reachable.
    const struct {
        const char* name;
        const char* locked;
        mode_t mode;
        QStringList entries;
    } rows[] = {
        {"working folder",
         "",
         0311,
         {"./ (文件夹无法读取)", "rnr_bg/x.pak (文件已损坏)", "rnr_music/y.pak (文件已损坏)"}},
        {"rnr_bg",
         "rnr_bg",
         0000,
         {"a.pak (文件已损坏)", "rnr_bg/ (文件夹无法读取)", "rnr_music/y.pak (文件已损坏)"}},
        {"rnr_music",
         "rnr_music",
         0000,
         {"a.pak (文件已损坏)", "rnr_bg/x.pak (文件已损坏)", "rnr_music/ (文件夹无法读取)"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TempDir dir;
        dir.write("a.pak", kBad);
        dir.write("rnr_bg/x.pak", kBad);
        dir.write("rnr_music/y.pak", kBad);
        ASSERT_EQ(::chmod(QFile::encodeName(dir.path()).constData(), 0755), 0);
        {
            AsOrdinaryUser user;
            if (!AsOrdinaryUser::canList(dir.path()))
                GTEST_SKIP() << "the temporary folder is out of an ordinary user's reach";
        }
        const QByteArray locked = QFile::encodeName(dir.file(row.locked));
        ASSERT_EQ(::chmod(locked.constData(), row.mode), 0);

        FakeHost host;
        {
            AsOrdinaryUser user;
            DetectAllFolders(root(dir), host);
        }
        ::chmod(locked.constData(), 0755);
        EXPECT_EQ(host.entries, row.entries);
        EXPECT_FALSE(host.isBusy);
        EXPECT_EQ(host.pointerChanges.size(), 6);
    }
}

TEST(PakScan, ALoopOfLinksIsAnUnreadableFolderAndAMissingOneStaysSilent) {
    TempDir dir;
    dir.write("rnr_music/y.pak", kBad);
    // rnr_bg exists as a name, but leads nowhere that can be listed.
    ASSERT_EQ(::symlink("rnr_bg", QFile::encodeName(dir.file("rnr_bg")).constData()), 0);
    FakeHost host;
    DetectAllFolders(root(dir), host);
    EXPECT_EQ(host.entries,
              QStringList({"rnr_bg/ (文件夹无法读取)", "rnr_music/y.pak (文件已损坏)"}));

    // A link to nothing and a plain file in a folder's place count as missing.
    TempDir other;
    ASSERT_EQ(::symlink("nowhere", QFile::encodeName(other.file("rnr_bg")).constData()), 0);
    other.write("rnr_music", "a file, not a folder");
    FakeHost quiet;
    DetectAllFolders(root(other), quiet);
    EXPECT_TRUE(quiet.entries.isEmpty());
}

TEST(PakScan, ControlCharactersInANameShowAsQuestionMarksButTheFileIsTestedByItsName) {
    const struct {
        const char* name;
        QString file;
        QString shown;
    } rows[] = {
        {"line feed", QStringLiteral("a\nb.pak"), QStringLiteral("a?b.pak")},
        {"carriage return and line feed", QStringLiteral("c\r\n.pak"), QStringLiteral("c??.pak")},
        {"escape and bell", QStringLiteral("\x1b[31m\x07.t8n"), QStringLiteral("?[31m?.t8n")},
        {"first and last below space", QStringLiteral("\x01x\x1f.pak"), QStringLiteral("?x?.pak")},
        {"tab stays, delete and space stay", QStringLiteral("t\tu\x7f v.pak"),
         QStringLiteral("t\tu\x7f v.pak")},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TempDir dir;
        dir.write(row.file, kBad);
        dir.write("rnr_bg/" + row.file, kGood);
        FakeHost host;
        DetectAllFolders(root(dir), host);
        // Damaged, not unrecognised: the file was opened by its real name, and the intact
        // twin adds nothing.
        EXPECT_EQ(host.entries, QStringList({row.shown + " (文件已损坏)"}));
        // The progress line shows the name the same way: a raw line break would push the
        // status label's text onto a line of its own.
        ASSERT_FALSE(host.statuses.isEmpty());
        EXPECT_EQ(host.statuses[0], scanProgressText(1, 1, row.shown));
        // The saved report holds the header and the entry, each on a line of its own.
        const ReportResult saved =
            writeCheckReport(dir.path(), host.entries, false, [] { return 0.5f; });
        ASSERT_TRUE(saved.ok);
        const QByteArray bytes = dir.read(saved.fileName);
        const QString text = QString::fromUtf16(
            reinterpret_cast<const char16_t*>(bytes.constData() + 2), (bytes.size() - 2) / 2);
        EXPECT_EQ(text, "检测到的损坏的PAK文件列表:\r\n" + row.shown + " (文件已损坏)\r\n");
    }
}
namespace {

// A game folder and data files named in GBK bytes, as unpacked from an archive made on
// Chinese Windows: each file is tested like any other and listed as the name reads in 936.
TEST(PakScan, NamesInGbkBytesAreTestedAndListedAsTheyRead) {
    TempDir dir;
    const QByteArray root = QFile::encodeName(dir.path()) + "/\xBB\xB5\xC4\xBF\xC2\xBC"; // 坏目录
    ASSERT_EQ(::mkdir(root.constData(), 0755), 0);
    ASSERT_EQ(::mkdir((root + "/rnr_bg").constData(), 0755), 0);
    const QByteArray intact = PakBuilder::intact(2);
    const struct {
        QByteArray name;
        QByteArray bytes;
    } files[] = {
        {"\xBB\xB5\xCE\xC4\xBC\xFE.pak", setByte(intact, int(intact.size()) - 1, 0)}, // 坏文件
        {"\xBA\xC3\xCE\xC4\xBC\xFE.pak", intact},                                     // 好文件
        {"rnr_bg/\xBB\xB5.t8n", QByteArray("abcd")},                                  // 坏
    };
    for (const auto& f : files) {
        const int fd = ::open((root + '/' + f.name).constData(), O_WRONLY | O_CREAT, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, f.bytes.constData(), size_t(f.bytes.size())), f.bytes.size());
        ::close(fd);
    }
    FakeHost host;
    DetectAllFolders(pathFromNative(root) + '/', host);
    EXPECT_EQ(host.entries, QStringList({"坏文件.pak (文件已损坏)", "rnr_bg/坏.t8n (文件已损坏)"}));
    EXPECT_EQ(host.statuses.value(0), scanProgressText(1, 2, "坏文件.pak"));
    EXPECT_EQ(host.yields, 3);
    // Hosts that report more than the line get the exact bytes on disk.
    ASSERT_EQ(host.records.size(), 2u);
    EXPECT_EQ(host.records[0].nameBytes, files[0].name);
    EXPECT_EQ(host.records[0].subfolderBytes, "");
    EXPECT_EQ(host.records[1].subfolderBytes + host.records[1].nameBytes, files[2].name);
    EXPECT_EQ(host.records[1].subfolder, "rnr_bg/");
    EXPECT_EQ(nativePath(host.records[0].name), files[0].name);
    EXPECT_EQ(host.progressBytes, QList<QByteArray>({files[0].name, files[1].name, files[2].name}));
}

// Names typed into a list in Windows Notepad may begin with a UTF-8 byte-order mark: such a
// file is tested by its own name, not by the name without the mark.
TEST(PakScan, ANameBeginningWithAByteOrderMarkIsTestedByItsOwnBytes) {
    TempDir dir;
    dir.write(QStringLiteral("\uFEFFgood.pak"), kGood);
    dir.write(QStringLiteral("\uFEFFbad.pak"), kBad);
    dir.write("bad.pak", kGood);
    FakeHost host;
    DetectAllFolders(root(dir), host);
    EXPECT_EQ(host.entries, QStringList({QStringLiteral("\uFEFFbad.pak (文件已损坏)")}));
    EXPECT_EQ(host.yields, 3);
    ASSERT_EQ(host.records.size(), 1u);
    EXPECT_EQ(host.records[0].nameBytes, "\xEF\xBB\xBF"
                                         "bad.pak");
}

} // namespace
