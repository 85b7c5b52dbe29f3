/*
 * Tests the saved check report and the messages about it. A report is UTF-16LE with a BOM and CRLF
 * line ends: a header, then the bad files or a closing line, and "interrupted" when the check was
 * stopped. Its name comes from a random float drawn through the given function. The float is
 * written as a plain decimal of at most seven significant digits, with trailing zeros dropped. A
 * name already taken makes the writer draw again rather than overwrite. The writer gives up when
 * it keeps drawing taken names. An unwritable folder gives a failed result with a Chinese reason
 * and leaves no file. The read-only and full-disk cases run in a rerun inside a private mount.
 */
#include "datacheck/CheckReport.h"
#include "platform/Rnd.h"
#include "tests/support/SupportMountNamespace.h"
#include "tests/support/TempDir.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QStringDecoder>
#include <gtest/gtest.h>

namespace {

// Hands out the given values in order, then repeats the last.
std::function<float()> sequence(std::vector<float> values) {
    // The counter is shared, so copies of the returned function keep one position. For {0.25,
    // 0.75}, calls give 0.25, 0.75, 0.75 and so on, even across two writeCheckReport calls.
    auto next = std::make_shared<std::size_t>(0);
    return [values, next] {
        const float value = values[std::min(*next, values.size() - 1)];
        ++*next;
        return value;
    };
}

QStringList reportFiles(const QString& folder) {
    // Hidden is included so that a report file starting with a dot would still be counted.
    return QDir(folder).entryList({"result*"}, QDir::Files | QDir::Hidden);
}

} // namespace

TEST(CheckReport, WritesTheFourKindsOfReportByteForByte) {
    const QString header = QStringLiteral("检测到的损坏的PAK文件列表:");
    const QString bad1 = QStringLiteral("a.pak (文件已损坏)");
    const QString bad2 = QStringLiteral("rnr_bg/b.t8n (文件名不可识别)");
    const struct {
        const char* name;
        QStringList entries;
        bool stopped;
        QStringList lines;
    } rows[] = {
        {"nothing scanned or nothing found", {}, false, {header, "所有PAK文件均正常"}},
        {"two bad files", {bad1, bad2}, false, {header, bad1, bad2}},
        {"interrupted after a find", {bad1}, true, {header, bad1, "检测被中断"}},
        {"interrupted before any find", {}, true, {header, "检测被中断"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TempDir dir;
        const ReportResult result =
            writeCheckReport(dir.path(), row.entries, row.stopped, sequence({0.5812479f}));
        ASSERT_TRUE(result.ok) << result.error.toStdString();
        EXPECT_EQ(result.fileName, "result0.5812479.txt");
        EXPECT_TRUE(result.error.isEmpty());
        const QByteArray bytes = dir.read(result.fileName);
        // FF FE, then "检测" as 68C0 6D4B little-endian.
        EXPECT_EQ(bytes.left(6).toHex(), "fffec0684b6d");
        // UTF-16 uses two bytes per unit, so an odd size would mean a broken encoding.
        ASSERT_EQ(bytes.size() % 2, 0);
        QStringDecoder utf16(QStringDecoder::Utf16LE);
        // Drops the two BOM bytes before decoding.
        const QString text = utf16(bytes.mid(2));
        EXPECT_EQ(text, row.lines.join("\r\n") + "\r\n");
        // Checks that the last line ends with CR LF as UTF-16LE units.
        EXPECT_TRUE(bytes.endsWith(QByteArray("\r\0\n\0", 4)));
    }
}

TEST(CheckReport, FileNamesAreSevenDigitPlainDecimals) {
    const struct {
        float value;
        const char* name;
    } rows[] = {
        {0.5812479f, "result0.5812479.txt"},
        {0.5f, "result0.5.txt"},
        {0.0f, "result0.txt"},
        {0.0001234567f, "result0.0001234567.txt"},
        {0.99999994f, "result0.9999999.txt"},
        {0.1f, "result0.1.txt"},
        {1.0e-7f, "result0.0000001.txt"},
        {0.12345678f, "result0.1234568.txt"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(checkReportFileName(row.value), row.name);
    }
    // Whatever the generator draws, the name stays a plain decimal below 1.
    const QRegularExpression plain(QStringLiteral("^result0(\\.\\d*[1-9])?\\.txt$"));
    // A fixed seed keeps the 100000 draws the same on every run.
    Randomize(12345.67);
    for (int i = 0; i < 100000; ++i) {
        const QString name = checkReportFileName(Rnd());
        ASSERT_TRUE(plain.match(name).hasMatch()) << name.toStdString();
    }
}

TEST(CheckReport, TwoSavesGiveTwoFiles) {
    TempDir dir;
    const auto next = sequence({0.25f, 0.75f});
    const ReportResult first = writeCheckReport(dir.path(), {}, false, next);
    const ReportResult second = writeCheckReport(dir.path(), {"x.pak (文件已损坏)"}, false, next);
    EXPECT_EQ(first.fileName, "result0.25.txt");
    EXPECT_EQ(second.fileName, "result0.75.txt");
    EXPECT_EQ(reportFiles(dir.path()), QStringList({"result0.25.txt", "result0.75.txt"}));
    EXPECT_EQ(reportSavedStatus(second.fileName), "结果已保存至 result0.75.txt");
}

TEST(CheckReport, AnExistingReportIsNeverOverwritten) {
    TempDir dir;
    dir.write("result0.25.txt", "earlier report");
    // 0.25 names an existing file, so the writer draws again and uses 0.5.
    const ReportResult result = writeCheckReport(dir.path(), {}, false, sequence({0.25f, 0.5f}));
    ASSERT_TRUE(result.ok);
    EXPECT_EQ(result.fileName, "result0.5.txt");
    EXPECT_EQ(dir.read("result0.25.txt"), "earlier report");

    // A generator stuck on taken names gives up instead of looping or overwriting.
    const ReportResult stuck = writeCheckReport(dir.path(), {}, false, sequence({0.25f}));
    EXPECT_FALSE(stuck.ok);
    EXPECT_FALSE(stuck.error.isEmpty());
    EXPECT_EQ(dir.read("result0.25.txt"), "earlier report");
}

TEST(CheckReport, AFolderThatIsAFileGivesTheReasonAndNoFile) {
    TempDir dir;
    dir.write("plain", "not a folder");
    const ReportResult result =
        writeCheckReport(dir.file("plain"), {"a.pak (文件已损坏)"}, false, sequence({0.5f}));
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(reportFailedStatus(result.error), "保存结果失败: 路径中的一部分不是文件夹");
    // Only the plain file remains in the folder, so nothing was created next to it.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList({"plain"}));
}

TEST(CheckReport, UnwritableFolderGivesTheReasonAndNoFile) {
    if (const auto mounted = mountedFolder()) {
        const QString folder = *mounted;
        QStringList entries;
        for (int i = 0; i < 20000; ++i) // about a megabyte: more than the small folder holds
            entries << QStringLiteral("rnr_music/%1.pak (文件已损坏)").arg(i);
        const ReportResult result = writeCheckReport(folder, entries, false, sequence({0.5f}));
        EXPECT_FALSE(result.ok);
        // In Chinese, though the tests run in the C locale.
        EXPECT_EQ(reportFailedStatus(result.error),
                  "保存结果失败: " + qEnvironmentVariable("R8_REPORT_REASON"));
        EXPECT_TRUE(reportFiles(folder).isEmpty());
        return;
    }
    const struct {
        const char* name;
        const char* mount;
        const char* reason;
    } rows[] = {
        {"read-only folder", kMountReadOnly, "只读文件系统"},
        {"full disk", kMountSmallTmpfs, "磁盘空间不足"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TempDir dir;
        QString output;
        QProcessEnvironment extra;
        // The outer run passes each row's reason to the rerun, where it is compared with the
        // reported error.
        extra.insert("R8_REPORT_REASON", QString::fromUtf8(row.reason));
        if (!rerunInMountNamespace(dir.path(), row.mount, extra, &output))
            GTEST_SKIP() << "no private mount namespace here: " << output.toStdString();
        EXPECT_TRUE(rerunPassed(output)) << output.toStdString();
    }
}
