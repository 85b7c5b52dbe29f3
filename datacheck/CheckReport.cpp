/*
 * Builds the check's report lines, names the file from a random fraction, and writes it
 * exclusively, drawing a new fraction while the name is taken. A write failure stops at once, and
 * the status texts follow from the result.
 */
#include "datacheck/CheckReport.h"

#include "platform/FileServices.h"

#include <QDir>

#include <charconv>
#include <cstdlib>

namespace {

// Enough for any sequence that is not stuck on a handful of values.
constexpr int kMaxNameAttempts = 1000;

// Seven significant digits, never an exponent: 0.5812479, 0.0001234567, 0.5.
QString fractionText(float value) {
    // Zero, negative values and NaN give "0", since the comparison is false for NaN.
    if (!(value > 0.0f))
        return QStringLiteral("0");
    char scientific[32];
    // Six digits after the point give seven significant digits. For example, 0.5812479f becomes
    // "5.812479e-01", so the exponent is -1, the digits are "5812479", no zeros are added, and the
    // result is "0.5812479".
    const auto done = std::to_chars(scientific, scientific + sizeof scientific, value,
                                    std::chars_format::scientific, 6);
    // "d.dddddde-XX"
    const std::string_view text(scientific, std::size_t(done.ptr - scientific));
    const auto e = text.find('e');
    const int exponent = std::atoi(std::string(text.substr(e + 1)).c_str());
    // For example, a fraction just under 1 can round to "1.000000e+00".
    if (exponent >= 0) // rounding carried up to 1: stay below it
        return QStringLiteral("0.9999999");
    QString digits =
        QString::fromLatin1(text.substr(0, 1)) + QString::fromLatin1(text.substr(2, e - 2));
    // Dropping trailing zeros turns 0.5 ("5.000000e-01") into "0.5".
    while (digits.endsWith(QLatin1Char('0')))
        digits.chop(1);
    return QStringLiteral("0.") + QString(-exponent - 1, QLatin1Char('0')) + digits;
}

} // namespace

QStringList checkReportLines(const QStringList& entries, bool stopFlagSet) {
    QStringList lines{QStringLiteral("检测到的损坏的PAK文件列表:")};
    lines += entries;
    if (stopFlagSet)
        lines += QStringLiteral("检测被中断");
    else if (entries.isEmpty())
        lines += QStringLiteral("所有PAK文件均正常");
    return lines;
}

QString checkReportFileName(float fraction) {
    return QStringLiteral("result") + fractionText(fraction) + QStringLiteral(".txt");
}

ReportResult writeCheckReport(const QString& folder, const QStringList& entries, bool stopFlagSet,
                              const std::function<float()>& nextRandom) {
    const QStringList lines = checkReportLines(entries, stopFlagSet);
    const QDir dir(folder);
    ReportResult result;
    for (int attempt = 0; attempt < kMaxNameAttempts; ++attempt) {
        result.fileName = checkReportFileName(nextRandom());
        const WriteOutcome outcome =
            writeUnicodeLinesExclusive(dir.filePath(result.fileName), lines, &result.error);
        if (outcome == WriteOutcome::Written) {
            result.ok = true;
            result.error.clear();
            return result;
        }
        // Any other outcome means the name was taken, so another fraction is drawn.
        if (outcome == WriteOutcome::Failed)
            return result;
    }
    return result; // every name drawn was taken: error holds the system's reason
}

QString reportSavedStatus(const QString& fileName) {
    return QStringLiteral("结果已保存至 ") + fileName;
}

QString reportFailedStatus(const QString& reason) {
    return QStringLiteral("保存结果失败: ") + reason;
}
