#pragma once

#include <QString>

// One list entry and what it is made of, for hosts that report more than its line.
struct ScanEntry {
    enum class Verdict { NameUnrecognised, Damaged, FolderUnreadable };
    Verdict verdict = Verdict::Damaged;
    QString subfolder; // "" for the working folder itself, else "rnr_bg/" or "rnr_music/"
    QString name;      // the file's name keeping its bytes (platform/FileNames.h); "" for a folder
    QString shownName; // the name as the line shows it
    QString line;      // the list entry
};

// What the scan needs of its window.
class ScanHost {
public:
    virtual ~ScanHost() = default;
    virtual void setStatus(const QString& text) = 0;      // lbStatus
    virtual void appendEntry(const ScanEntry& entry) = 0; // List1; a window shows entry.line
    virtual void processPendingMessages() = 0;            // once per matching file
    virtual bool isStopRequested() const = 0;             // StopFlag != 0
    virtual void setBusyPointer(bool busy) = 0;           // restored on every way out
};

// The subfolders scanned after the working folder itself, in this order.
inline constexpr const char* kBackgroundFolder = "rnr_bg/";
inline constexpr const char* kMusicFolder = "rnr_music/";

// Scans one folder: root ends with "/", subfolder is "" or ends with "/" ("rnr_bg/").
// Tests every file whose name ends in ".pak" or ".t8n" (case-sensitive) and appends an entry
// for each one that fails; control characters other than TAB in a name show as "?" there.
// A missing folder adds nothing; one that exists but cannot be listed adds the entry
// "<subfolder> (文件夹无法读取)" ("./ (文件夹无法读取)" for the working folder itself).
void DetectPak(const QString& root, const QString& subfolder, ScanHost& host);

// The three folders in order: "", "rnr_bg/", "rnr_music/". Each runs whatever the stop
// request holds; one that starts stopped ends at its first matching file.
void DetectAllFolders(const QString& root, ScanHost& host);

// "正在检查第 <counter> 个文件,共有 <total> 个文件:" LF <name>
QString scanProgressText(int counter, qsizetype total, const QString& name);
