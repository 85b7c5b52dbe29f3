#pragma once

#include <QString>
#include <QStringList>
#include <functional>

struct ReportResult {
    bool ok = false;
    QString fileName; // the bare name, as the status line shows it
    QString error;    // the system's reason when ok is false
};

// Writes "result<fraction>.txt" into folder: the header, every entry, and the closing line
// ("检测被中断" when a stop was requested, "所有PAK文件均正常" when nothing was found), as
// UTF-16LE with byte-order mark and CR LF after every line. A name already taken is never
// overwritten: nextRandom is drawn again, a bounded number of times. On failure no partial
// file is left behind.
ReportResult writeCheckReport(const QString& folder, const QStringList& entries, bool stopFlagSet,
                              const std::function<float()>& nextRandom);

// The lines of the report, without line ends.
QStringList checkReportLines(const QStringList& entries, bool stopFlagSet);

// "result" + the fraction with seven significant digits as a plain decimal + ".txt".
QString checkReportFileName(float fraction);

// The status line after a save: "结果已保存至 <name>" / "保存结果失败: <reason>".
QString reportSavedStatus(const QString& fileName);
QString reportFailedStatus(const QString& reason);
