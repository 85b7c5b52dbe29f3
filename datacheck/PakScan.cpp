#include "datacheck/PakScan.h"

#include "datacheck/ListPak.h"
#include "platform/FileNames.h"
#include "platform/FileServices.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

// Restores the default pointer however the folder scan ends.
class BusyPointer {
public:
    explicit BusyPointer(ScanHost& host) : m_host(host) { m_host.setBusyPointer(true); }
    ~BusyPointer() { m_host.setBusyPointer(false); }
    BusyPointer(const BusyPointer&) = delete;
    BusyPointer& operator=(const BusyPointer&) = delete;

private:
    ScanHost& m_host;
};

// A descriptor closed however the scope ends.
class Descriptor {
public:
    explicit Descriptor(int fd) : m_fd(fd) {}
    ~Descriptor() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

bool isDataFileName(const QString& name) {
    return name.endsWith(QLatin1String(".pak")) || name.endsWith(QLatin1String(".t8n"));
}

// The name as shown (a GBK name read in code page 936) is what is matched; for UTF-8 bytes
// their own ending tells the same, and the shown text waits until the name is kept.
bool isDataFile(ListedName& name) {
    if (isUtf8(name.bytes))
        return name.bytes.endsWith(".pak") || name.bytes.endsWith(".t8n");
    name.shown = displayName(name.bytes);
    return isDataFileName(name.shown);
}

// A line break in a name would split its line of the report; like a character that an ANSI
// window cannot show, every control character but TAB shows as "?".
QString shownName(QString name) {
    for (QChar& c : name) {
        if (c.unicode() < 0x20 && c != u'\t')
            c = u'?';
    }
    return name;
}

// Where the entries of one folder scan come from: the folder's real name as shown and as bytes.
struct Folder {
    QString shown;    // "" for the game folder, else "RNR_BG/"
    QByteArray bytes; // "" for the game folder, else "RNR_BG/"
};

ScanEntry fileEntry(const Folder& folder, const ListedName& file, PakCheckResult result) {
    const bool damaged = result == PakDamaged;
    const QString suffix =
        damaged ? QStringLiteral(" (文件已损坏)") : QStringLiteral(" (文件名不可识别)");
    ScanEntry entry{damaged ? ScanEntry::Verdict::Damaged : ScanEntry::Verdict::NameUnrecognised,
                    folder.shown,
                    pathFromNative(file.bytes),
                    shownName(file.shown),
                    {},
                    folder.bytes,
                    file.bytes};
    entry.line = folder.shown + entry.shownName + suffix;
    return entry;
}

// A folder that is there but cannot be listed would otherwise hide every damaged file in it.
ScanEntry unreadableFolderEntry(const Folder& folder) {
    return {ScanEntry::Verdict::FolderUnreadable,
            folder.shown,
            {},
            {},
            (folder.shown.isEmpty() ? QStringLiteral("./") : folder.shown) +
                QStringLiteral(" (文件夹无法读取)"),
            folder.bytes,
            {}};
}

// Starts the disk on the ends of the next data files while one is judged, so that a scan of
// files not yet in memory waits for the disk once per batch rather than twice per file. Only
// a hint: each file is still looked up, opened and read afresh when its turn comes, so a file
// changed or removed meanwhile is judged as it is then. The hints cost calls of their own, so
// they run only while a check has lately waited for the disk: a scan from memory skips them.
class ReadAhead {
public:
    ReadAhead(int folderFd, const std::vector<ListedName>& files)
        : m_folderFd(folderFd), m_files(files) {}

    // Keeps the hints kDepth data files ahead of the number judged so far.
    void keepAheadOf(int judged) {
        if (judged - m_lastSlow > kDepth)
            return;
        // Files passed while the hints rested are not hinted any more.
        m_next = std::max<size_t>(m_next, size_t(judged));
        while (m_next < size_t(judged + kDepth) && m_next < m_files.size())
            hint(m_files[m_next++].bytes);
    }

    // Tells how long the check of data file number judged took.
    void checked(int judged, std::chrono::steady_clock::duration took) {
        if (took >= kDiskWait)
            m_lastSlow = judged;
    }

private:
    // Enough requests in flight to keep a disk's queue busy, and little memory.
    static constexpr int kDepth = 32;
    // The trailer and, in a file as the game's tools write it, the directory before it.
    static constexpr std::int64_t kTail = 64 * 1024;
    // A check served from memory takes microseconds; one that read the disk takes longer.
    static constexpr std::chrono::microseconds kDiskWait{100};

    void hint(const QByteArray& name) const {
        // Only ordinary files: even opening a FIFO or a device can disturb whoever uses it.
        BinaryFile file;
        if (file.openOrdinaryAt(m_folderFd, name.constData()))
            file.adviseWillNeed(std::max<std::int64_t>(0, file.length() - kTail), kTail);
    }

    const int m_folderFd;
    const std::vector<ListedName>& m_files;
    size_t m_next = 0;
    int m_lastSlow = 0; // the start counts as slow: the first files are hinted
};

// Scans the folder open at folderFd; the host is busy already.
void scanFolder(int folderFd, const Folder& folder, ScanHost& host) {
    // The listing made when the folder scan starts: listing again for every file would make a
    // large folder quadratic, and the files of one scan are those listed.
    auto listed = listFolderNames(folderFd);
    if (!listed) {
        host.appendEntry(unreadableFolderEntry(folder));
        return;
    }
    const qsizetype total = qsizetype(listed->size());
    std::vector<ListedName> files;
    for (ListedName& name : *listed) {
        if (isDataFile(name))
            files.push_back(std::move(name));
    }
    listed.reset();
    sortListedNames(files);

    ReadAhead readAhead(folderFd, files);
    ScanProgress progress{0, total, folder.shown, {}, folder.bytes, {}};
    for (const ListedName& file : files) {
        ++progress.counter;
        progress.name = file.shown;
        progress.nameBytes = file.bytes;
        host.setProgress(progress);
        host.processPendingMessages();
        if (host.isStopRequested())
            return;
        readAhead.keepAheadOf(progress.counter - 1);
        const auto started = std::chrono::steady_clock::now();
        // The file itself is found by its own bytes in the open folder.
        const PakCheckResult result = ListPak(folderFd, file.bytes);
        readAhead.checked(progress.counter, std::chrono::steady_clock::now() - started);
        if (result != PakIntact)
            host.appendEntry(fileEntry(folder, file, result));
    }
}

bool isMissing(int error) {
    return error == ENOENT || error == ENOTDIR;
}

// The game folder itself.
void scanGameFolder(int rootFd, ScanHost& host) {
    BusyPointer busy(host);
    scanFolder(rootFd, {}, host);
}

// A data folder by the game's name for it (no "/"): every folder of the game folder named so
// but for letter case, in byte order; the exact name alone when the game folder cannot be
// listed. One that is not there, or is no folder, adds nothing.
void scanDataFolder(int rootFd, const QByteArray& name, ScanHost& host) {
    BusyPointer busy(host);
    const auto variants =
        name.contains('/') ? std::nullopt : folderCaseVariants(rootFd, displayName(name));
    for (const QByteArray& real : variants ? *variants : std::vector<QByteArray>{name}) {
        const Folder folder{displayName(real) + u'/', real + '/'};
        const Descriptor fd(::openat(rootFd, real.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (fd.get() < 0) {
            if (!isMissing(errno))
                host.appendEntry(unreadableFolderEntry(folder));
            continue;
        }
        scanFolder(fd.get(), folder, host);
    }
}

QByteArray folderName(const QString& subfolder) {
    QByteArray name = nativePath(subfolder);
    while (name.endsWith('/'))
        name.chop(1);
    return name;
}

// The folder scans of root when root itself cannot be entered: each adds what it would have
// found on its own, nothing when root is missing, else its folder as unreadable.
void rootNotEntered(int error, const QStringList& subfolders, ScanHost& host) {
    for (const QString& subfolder : subfolders) {
        BusyPointer busy(host);
        if (!isMissing(error))
            host.appendEntry(unreadableFolderEntry({subfolder, nativePath(subfolder)}));
    }
}

} // namespace

QString scanProgressText(int counter, qsizetype total, const QString& name) {
    return QStringLiteral("正在检查第 ") + QString::number(counter) +
           QStringLiteral(" 个文件,共有 ") + QString::number(total) + QStringLiteral(" 个文件:") +
           QLatin1Char('\n') + name;
}

QString scanProgressText(const ScanProgress& progress) {
    return scanProgressText(progress.counter, progress.total, shownName(progress.name));
}

void DetectPak(const QString& root, const QString& subfolder, ScanHost& host) {
    int error = 0;
    const Descriptor rootFd(openFolder(nativePath(root), &error));
    if (rootFd.get() < 0) {
        rootNotEntered(error, {subfolder}, host);
        return;
    }
    if (subfolder.isEmpty())
        scanGameFolder(rootFd.get(), host);
    else
        scanDataFolder(rootFd.get(), folderName(subfolder), host);
}

void DetectAllFolders(const QString& root, ScanHost& host) {
    int error = 0;
    const Descriptor rootFd(openFolder(nativePath(root), &error));
    if (rootFd.get() < 0) {
        rootNotEntered(
            error,
            {QString(), QString::fromLatin1(kBackgroundFolder), QString::fromLatin1(kMusicFolder)},
            host);
        return;
    }
    DetectAllFolders(rootFd.get(), host);
}

void DetectAllFolders(int rootFd, ScanHost& host) {
    scanGameFolder(rootFd, host);
    scanDataFolder(rootFd, folderName(QString::fromLatin1(kBackgroundFolder)), host);
    scanDataFolder(rootFd, folderName(QString::fromLatin1(kMusicFolder)), host);
}
