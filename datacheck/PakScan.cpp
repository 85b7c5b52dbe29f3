#include "datacheck/PakScan.h"

#include "datacheck/ListPak.h"
#include "platform/FileNames.h"
#include "platform/FileServices.h"

#include <algorithm>
#include <chrono>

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

bool isDataFileName(const QString& name) {
    return name.endsWith(QLatin1String(".pak")) || name.endsWith(QLatin1String(".t8n"));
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

ScanEntry fileEntry(const QString& subfolder, const QString& name, const QString& shown,
                    PakCheckResult result) {
    const bool damaged = result == PakDamaged;
    const QString suffix =
        damaged ? QStringLiteral(" (文件已损坏)") : QStringLiteral(" (文件名不可识别)");
    ScanEntry entry{damaged ? ScanEntry::Verdict::Damaged : ScanEntry::Verdict::NameUnrecognised,
                    subfolder,
                    name,
                    shownName(shown),
                    {}};
    entry.line = subfolder + entry.shownName + suffix;
    return entry;
}

// A folder that is there but cannot be listed would otherwise hide every damaged file in it.
ScanEntry unreadableFolderEntry(const QString& subfolder) {
    return {ScanEntry::Verdict::FolderUnreadable,
            subfolder,
            {},
            {},
            (subfolder.isEmpty() ? QStringLiteral("./") : subfolder) +
                QStringLiteral(" (文件夹无法读取)")};
}

// Starts the disk on the ends of the next data files while one is judged, so that a scan of
// files not yet in memory waits for the disk once per batch rather than twice per file. Only
// a hint: each file is still looked up, opened and read afresh when its turn comes, so a file
// changed or removed meanwhile is judged as it is then. The hints cost calls of their own, so
// they run only while a check has lately waited for the disk: a scan from memory skips them.
class ReadAhead {
public:
    ReadAhead(const QString& folder, const QStringList& names) : m_folder(folder), m_names(names) {}

    // Keeps the hints kDepth data files ahead of the number judged so far.
    void keepAheadOf(int judged) {
        if (judged - m_lastSlow > kDepth)
            return;
        // Names passed while the hints rested are not hinted any more.
        while (m_passed < judged && m_next < m_names.size()) {
            if (isDataFileName(displayPath(m_names[m_next++])))
                ++m_passed;
        }
        while (m_passed < judged + kDepth && m_next < m_names.size()) {
            const QString& name = m_names[m_next++];
            if (!isDataFileName(displayPath(name)))
                continue;
            ++m_passed;
            hint(m_folder + name);
        }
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

    static void hint(const QString& path) {
        // Only ordinary files: even opening a FIFO or a device can disturb whoever uses it.
        BinaryFile file;
        if (file.openOrdinary(path))
            file.adviseWillNeed(std::max<std::int64_t>(0, file.length() - kTail), kTail);
    }

    const QString& m_folder;
    const QStringList& m_names;
    qsizetype m_next = 0;
    int m_passed = 0;   // data files hinted or passed over
    int m_lastSlow = 0; // the start counts as slow: the first files are hinted
};

} // namespace

QString scanProgressText(int counter, qsizetype total, const QString& name) {
    return QStringLiteral("正在检查第 ") + QString::number(counter) +
           QStringLiteral(" 个文件,共有 ") + QString::number(total) + QStringLiteral(" 个文件:") +
           QLatin1Char('\n') + name;
}

void DetectPak(const QString& root, const QString& subfolder, ScanHost& host) {
    BusyPointer busy(host);
    // The subfolder's own name may differ in letter case on disk (RNR_BG); entries still read
    // as the game names it.
    QString folder = resolvePath(root + subfolder);
    if (!folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    bool missing = false;
    const auto files = listFolderFiles(folder, &missing);
    if (!files) {
        if (!missing)
            host.appendEntry(unreadableFolderEntry(subfolder));
        return;
    }
    // The count of the listing made when the folder scan starts: listing again for every
    // file would make a large folder quadratic, and the files of one scan are those listed.
    const qsizetype total = files->size();
    ReadAhead readAhead(folder, *files);
    int counter = 0;
    for (const QString& name : *files) {
        // The name as shown (a GBK name read in code page 936) is what is matched and listed;
        // the file itself is opened by its own bytes.
        const QString shown = displayPath(name);
        if (!isDataFileName(shown))
            continue;
        ++counter;
        host.setStatus(scanProgressText(counter, total, shownName(shown)));
        host.processPendingMessages();
        if (host.isStopRequested())
            return;
        readAhead.keepAheadOf(counter - 1);
        const auto started = std::chrono::steady_clock::now();
        const PakCheckResult result = ListPak(folder + name);
        readAhead.checked(counter, std::chrono::steady_clock::now() - started);
        if (result != PakIntact)
            host.appendEntry(fileEntry(subfolder, name, shown, result));
    }
}

void DetectAllFolders(const QString& root, ScanHost& host) {
    DetectPak(root, QString(), host);
    DetectPak(root, QString::fromLatin1(kBackgroundFolder), host);
    DetectPak(root, QString::fromLatin1(kMusicFolder), host);
}
