#include "datacheck/HeadlessCheck.h"
#include "datacheck/CheckReport.h"
#include "tests/datacheck/PakBuilder.h"
#include "tests/support/SupportMountNamespace.h"
#include "tests/support/TempDir.h"

#include <QDir>
#include <QFile>
#include <QStringDecoder>
#include <gtest/gtest.h>

#include <csignal>

namespace {

const QByteArray kGood = PakBuilder::intact(3);
const QByteArray kBad = setByte(PakBuilder::intact(3), PakBuilder::intact(3).size() - 1, 0);

// Collects both streams; the clock moves on by step at every look, and a stop comes at the
// stopAfter-th question about it.
struct FakeConsole {
    QByteArray out;
    QByteArray err;
    QByteArray both; // as a terminal that shows the two streams gets them
    std::int64_t now = 1000;
    std::int64_t step = 0;
    int questions = 0;
    int stopAfter = -1;
    int signal = SIGINT;

    HeadlessConsole console(bool terminal = false, int columns = 80) {
        HeadlessConsole c;
        c.out = [this](QByteArrayView bytes) {
            out += bytes;
            both += bytes;
        };
        c.err = [this](QByteArrayView bytes) {
            err += bytes;
            both += bytes;
        };
        c.errIsTerminal = terminal;
        c.terminalColumns = columns;
        c.nowMs = [this] { return now += step; };
        c.stopSignal = [this] { return ++questions > stopAfter && stopAfter >= 0 ? signal : 0; };
        c.nextRandom = [] { return 0.25f; };
        return c;
    }
};

QString utf16Report(const QByteArray& bytes) {
    QStringDecoder utf16(QStringDecoder::Utf16LE);
    return utf16(bytes.mid(2));
}

// Terminal columns a line takes, wide characters counted twice.
int columnsOf(const QString& text) {
    int columns = 0;
    for (const char32_t c : text.toUcs4())
        columns += terminalWidth(c);
    return columns;
}

} // namespace

TEST(HeadlessCheck, ProgressLineFitsTheTerminalOnOneLine) {
    const QString status = QStringLiteral("正在检查第 12 个文件,共有 40 个文件:\n游戏\x01.pak");
    const struct {
        const char* name;
        int columns;
        QString line;
    } rows[] = {
        {"wide enough", 80, QStringLiteral("正在检查第 12 个文件,共有 40 个文件: 游戏?.pak")},
        // A wide character that would take the last free column is left out whole.
        {"cut inside a wide character", 10, QStringLiteral("正在检查")},
        {"cut after a narrow one", 12, QStringLiteral("正在检查第 ")},
        {"one column", 1, QString()},
        {"no size known", 0, QString()},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const QString line = progressLine(status, row.columns);
        EXPECT_EQ(line, row.line);
        EXPECT_LE(columnsOf(line), std::max(row.columns - 1, 0));
    }
}

TEST(HeadlessCheck, OnATerminalProgressIsRedrawnAtMostTenTimesASecondAndClearedAtTheEnd) {
    TempDir dir;
    for (int i = 0; i < 40; ++i)
        dir.write(QStringLiteral("rnr_music/长名字的数据文件 %1.pak").arg(i, 2, 10, QChar('0')),
                  i == 7 ? kBad : kGood);
    FakeConsole fake;
    fake.step = 30; // every file takes 30 ms
    const int status = runHeadlessCheck(dir.path(), {}, fake.console(true, 30));

    EXPECT_EQ(status, kCheckEntries);
    EXPECT_EQ(fake.out, "rnr_music/长名字的数据文件 07.pak (文件已损坏)\n检测完毕\n");
    const QByteArray summary =
        "共检查 40 个文件: 1 个已损坏, 0 个文件名不可识别, 0 个文件夹无法读取\n";
    ASSERT_TRUE(fake.err.endsWith("\r\x1b[K" + summary)) << fake.err.toStdString();
    // An entry found meanwhile gets a line of its own: the progress line is cleared first.
    EXPECT_TRUE(
        fake.both.contains("\x1b[K\r\x1b[Krnr_music/长名字的数据文件 07.pak (文件已损坏)\n"))
        << fake.both.toStdString();
    QList<QByteArray> draws = fake.err.chopped(summary.size() + 4).split('\r').mid(1);
    draws.removeAll("\x1b[K");
    // 40 files in 1.2 s of the fake clock: a draw at most every 100 ms.
    EXPECT_GE(draws.size(), 5);
    EXPECT_LE(draws.size(), 13);
    EXPECT_TRUE(draws.first().startsWith("正在检查第 1 个文件")) << draws.first().toStdString();
    for (const QByteArray& draw : draws) {
        ASSERT_TRUE(draw.endsWith("\x1b[K"));
        const QString text = QString::fromUtf8(draw.chopped(3));
        EXPECT_FALSE(text.contains(u'\n'));
        EXPECT_LE(columnsOf(text), 29) << draw.toStdString();
    }

    FakeConsole plain; // not a terminal: the summary alone
    runHeadlessCheck(dir.path(), {}, plain.console(false));
    EXPECT_EQ(plain.err, summary);
}

TEST(HeadlessCheck, AStopEndsTheScanWithTheEntriesSoFarAndTheSignalsStatus) {
    TempDir dir;
    dir.write("a.pak", kBad);
    dir.write("b.pak", kGood);
    dir.write("c.pak", kBad);
    dir.write("rnr_bg/d.pak", kBad);
    const struct {
        const char* name;
        int stopAfter;
        int signal;
        bool save;
        QByteArray out;
        int files;
    } rows[] = {
        {"before the first file", 0, SIGINT, false, "检测被中断\n", 0},
        {"after two files", 2, SIGTERM, false, "a.pak (文件已损坏)\n检测被中断\n", 2},
        {"after two files, saving", 2, SIGINT, true, "a.pak (文件已损坏)\n检测被中断\n", 2},
        {"never", -1, SIGINT, false,
         "a.pak (文件已损坏)\nc.pak (文件已损坏)\nrnr_bg/d.pak (文件已损坏)\n检测完毕\n", 4},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        FakeConsole fake;
        fake.stopAfter = row.stopAfter;
        fake.signal = row.signal;
        const int status = runHeadlessCheck(dir.path(), {.save = row.save}, fake.console());
        EXPECT_EQ(status, row.stopAfter < 0 ? kCheckEntries : 128 + row.signal);
        EXPECT_EQ(fake.out, row.out);
        EXPECT_TRUE(fake.err.startsWith(QStringLiteral("共检查 %1 个文件").arg(row.files).toUtf8()))
            << fake.err.toStdString();
        if (row.save) {
            // The saved report says the scan was interrupted, like the window's after a stop.
            ASSERT_TRUE(QFile::exists(dir.file("result0.25.txt")));
            EXPECT_EQ(utf16Report(dir.read("result0.25.txt")),
                      checkReportLines({"a.pak (文件已损坏)"}, true).join("\r\n") + "\r\n");
            EXPECT_TRUE(fake.err.endsWith("结果已保存至 result0.25.txt\n"));
            QFile::remove(dir.file("result0.25.txt"));
        }
    }
}

TEST(HeadlessCheck, AReportThatCannotBeWrittenGivesTheReasonInChineseAndStatusTwo) {
    if (const auto mounted = mountedFolder()) {
        FakeConsole fake;
        const int status = runHeadlessCheck(*mounted, {.save = true}, fake.console());
        EXPECT_EQ(status, kCheckFailed);
        EXPECT_EQ(fake.out, "a.pak (文件已损坏)\n检测完毕\n");
        // The same words as the check window's Save, whatever the locale.
        EXPECT_TRUE(fake.err.endsWith("保存结果失败: 只读文件系统\n")) << fake.err.toStdString();
        EXPECT_TRUE(QDir(*mounted).entryList({"result*"}, QDir::Files).isEmpty());
        return;
    }
    // Without a namespace: a "folder" that is a regular file fails the same way for root.
    {
        TempDir dir;
        const QString file = dir.write("plain", "x");
        FakeConsole fake;
        EXPECT_EQ(runHeadlessCheck(file, {.save = true}, fake.console()), kCheckFailed);
        EXPECT_EQ(fake.out, "检测完毕\n");
        EXPECT_TRUE(fake.err.endsWith("保存结果失败: 路径中的一部分不是文件夹\n"))
            << fake.err.toStdString();
    }
    TempDir dir;
    dir.write("a.pak", kBad);
    QString output;
    if (!rerunInMountNamespace(dir.path(), kMountReadOnly, {}, &output))
        GTEST_SKIP() << "no private mount namespace here: " << output.toStdString();
    EXPECT_TRUE(rerunPassed(output)) << output.toStdString();
}
