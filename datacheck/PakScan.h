#pragma once

#include <QByteArray>
#include <QString>

// One list entry and what it is made of, for hosts that report more than its line.
struct ScanEntry {
    enum class Verdict { NameUnrecognised, Damaged, FolderUnreadable };
    Verdict verdict = Verdict::Damaged;
    QString subfolder; // "" for the game folder itself, else the subfolder's real name as shown
                       // plus "/": "rnr_bg/", or "RNR_BG/" for a folder named so on disk
    QString name;      // the file's name keeping its bytes (platform/FileNames.h); "" for a folder
    QString shownName; // the name as the line shows it
    QString line;      // the list entry
    QByteArray subfolderBytes; // the subfolder's real name on disk plus "/", "" for the game folder
    QByteArray nameBytes;      // the file's exact name bytes, "" for a folder entry
};

// The file the scan is about to test. Its progress text is made only when it is shown.
struct ScanProgress {
    int counter = 0;           // 1 for the folder's first data file
    qsizetype total = 0;       // every file of the folder's listing, data file or not
    QString subfolder;         // as ScanEntry::subfolder
    QString name;              // the file's name as shown, control characters as they are
    QByteArray subfolderBytes; // as ScanEntry::subfolderBytes
    QByteArray nameBytes;      // the file's exact name bytes
};

// What the scan needs of its window.
class ScanHost {
public:
    virtual ~ScanHost() = default;
    // lbStatus shows scanProgressText(progress), at the latest when it is next painted.
    virtual void setProgress(const ScanProgress& progress) = 0;
    virtual void appendEntry(const ScanEntry& entry) = 0; // List1; a window shows entry.line
    virtual void processPendingMessages() = 0;            // once per matching file
    virtual bool isStopRequested() const = 0;             // StopFlag != 0
    virtual void setBusyPointer(bool busy) = 0;           // restored on every way out
};

// The subfolders scanned after the game folder itself, in this order.
inline constexpr const char* kBackgroundFolder = "rnr_bg/";
inline constexpr const char* kMusicFolder = "rnr_music/";

// Scans one folder: root ends with "/", subfolder is "" or ends with "/" ("rnr_bg/").
// Tests every file whose name ends in ".pak" or ".t8n" (case-sensitive) and appends an entry
// for each one that fails; control characters other than TAB in a name show as "?" there.
// A subfolder found in several letter cases on disk (RNR_BG/, Rnr_Bg/) is scanned once under
// each of its real names, in byte order of the names, each reported by its own name.
// A missing folder adds nothing; one that exists but cannot be listed adds the entry
// "<subfolder> (文件夹无法读取)" ("./ (文件夹无法读取)" for the game folder itself).
void DetectPak(const QString& root, const QString& subfolder, ScanHost& host);

// The three folders in order: "", "rnr_bg/", "rnr_music/". Each runs whatever the stop
// request holds; one that starts stopped ends at its first matching file.
void DetectAllFolders(const QString& root, ScanHost& host);

// The three folders relative to rootFd, a folder descriptor the caller opened (openFolder in
// platform/FileServices.h) and still owns.
void DetectAllFolders(int rootFd, ScanHost& host);

// "正在检查第 <counter> 个文件,共有 <total> 个文件:" LF <name>
QString scanProgressText(int counter, qsizetype total, const QString& name);
// The same for a file the scan announced, its name shown as in the entries.
QString scanProgressText(const ScanProgress& progress);
