/*
 * Drives the headless data check through a fake console and checks what it writes. It covers the
 * one-line progress display on a terminal, the entry lines and final status on standard output,
 * the summary on standard error, the exit status after a stop, and saving the report. FakeConsole
 * supplies every callback runHeadlessCheck needs. It records both streams separately and
 * interleaved, and it replaces the clock, the stop signal and the random source with values the
 * test controls. Folders are built with TempDir and PakBuilder, hostile names are written by raw
 * bytes, and the output is read back through several charsets, bash and JSON.
 */
#include "datacheck/HeadlessCheck.h"
#include "datacheck/CheckReport.h"
#include "platform/FileNames.h"
#include "tests/datacheck/PakBuilder.h"
#include "tests/support/SupportMountNamespace.h"
#include "tests/support/TempDir.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSet>
#include <QStringDecoder>
#include <gtest/gtest.h>

#include <csignal>

#include <fcntl.h>
#include <unistd.h>

namespace {

// A three-entry file that ListPak accepts as intact.
const QByteArray kGood = PakBuilder::intact(3);
// The same file with its last byte, the trailing marker, set to 0, so the check counts it as
// damaged.
const QByteArray kBad = setByte(PakBuilder::intact(3), PakBuilder::intact(3).size() - 1, 0);

// Collects both streams; the clock moves on by step at every look, and a stop comes at the
// stopAfter-th question about it.
struct FakeConsole {
    QByteArray out;
    QByteArray err;
    QByteArray both; // as a terminal that shows the two streams gets them
    // Fake clock in milliseconds; each nowMs call adds step before returning, so with step 30 the
    // calls return 1030, 1060 and so on.
    std::int64_t now = 1000;
    std::int64_t step = 0;
    // Counts calls of stopSignal; stopAfter -1 means no stop is ever reported.
    int questions = 0;
    int stopAfter = -1;
    // Signal reported once stopAfter questions have passed; a stopped run is expected to end with
    // 128 plus this number.
    int signal = SIGINT;

    // The callbacks capture this object by pointer, so the FakeConsole must outlive every run that
    // uses the returned console.
    HeadlessConsole console(bool terminal = false, int columns = 80) {
        HeadlessConsole c;
        // Both writers also append to both in call order, so the tests can see how progress on
        // standard error and entry lines on standard output interleave.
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
        // With stopAfter 2 the first two calls return 0 and the third returns signal; with -1 the
        // second condition keeps every answer at 0.
        c.stopSignal = [this] { return ++questions > stopAfter && stopAfter >= 0 ? signal : 0; };
        // A fixed value; the save rows expect the report named result0.25.txt with it.
        c.nextRandom = [] { return 0.25f; };
        return c;
    }
};

// Decodes a saved report as UTF-16 little-endian after dropping its first two bytes, so the
// comparison sees only the lines.
QString utf16Report(const QByteArray& bytes) {
    QStringDecoder utf16(QStringDecoder::Utf16LE);
    return utf16(bytes.mid(2));
}

// The check as the command runs it: on the folder opened first.
int runHeadlessCheck(const QString& folder, const HeadlessCheckOptions& options,
                     const HeadlessConsole& console) {
    const QByteArray path = QFile::encodeName(folder);
    // An O_PATH descriptor names the folder without reading it; -1 means it could not be opened,
    // and the descriptor is closed whatever the check returns.
    const int fd = ::open(path.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    // Calls the global overload, which takes the descriptor along with the encoded path.
    const int status = ::runHeadlessCheck(fd, path, options, console);
    ::close(fd);
    return status;
}

// Terminal columns a line takes, wide characters counted twice.
int columnsOf(const QString& text) {
    int columns = 0;
    // Sums terminalWidth over code points rather than UTF-16 units, so a character outside the BMP
    // is measured once.
    for (const char32_t c : text.toUcs4())
        columns += terminalWidth(c);
    return columns;
}

} // namespace

TEST(HeadlessCheck, ProgressLineFitsTheTerminalOnOneLine) {
    // The status holds a newline and a control byte; the widest row expects them shown as a space
    // and as ?, so the line never breaks or sends the byte raw.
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
    // With 12 columns the limit is 11: four wide characters take 8, 第 takes 2 and the space 1.
    // With 10 the limit is 9, and 第 would need columns 9 and 10, so it is dropped.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const QString line = progressLine(status, row.columns);
        EXPECT_EQ(line, row.line);
        // The last column stays free; with a width of 0 or 1 the limit is 0, and std::max keeps it
        // from going negative.
        EXPECT_LE(columnsOf(line), std::max(row.columns - 1, 0));
    }
}

TEST(HeadlessCheck, OnATerminalProgressIsRedrawnAtMostTenTimesASecondAndClearedAtTheEnd) {
    TempDir dir;
    // Forty files with zero-padded two-digit numbers, number 07 damaged.
    for (int i = 0; i < 40; ++i)
        dir.write(QStringLiteral("rnr_music/长名字的数据文件 %1.pak").arg(i, 2, 10, QChar('0')),
                  i == 7 ? kBad : kGood);
    FakeConsole fake;
    fake.step = 30; // every file takes 30 ms
    // A 30-column terminal, so every draw must fit in 29 columns.
    const int status = runHeadlessCheck(dir.path(), {}, fake.console(true, 30));

    EXPECT_EQ(status, kCheckEntries);
    EXPECT_EQ(fake.out, "rnr_music/长名字的数据文件 07.pak (文件已损坏)\n检测完毕\n");
    const QByteArray summary =
        "Checked 40 files: 1 damaged, 0 with unrecognised names, 0 unreadable folders\n";
    // The last progress line is erased by carriage return and erase-to-end before the summary, so
    // the summary starts on a clean line.
    ASSERT_TRUE(fake.err.endsWith("\r\x1b[K" + summary)) << fake.err.toStdString();
    // An entry found meanwhile gets a line of its own: the progress line is cleared first.
    EXPECT_TRUE(
        fake.both.contains("\x1b[K\r\x1b[Krnr_music/长名字的数据文件 07.pak (文件已损坏)\n"))
        << fake.both.toStdString();
    // Drops the summary and its four-byte \r\x1b[K prefix, splits at each carriage return and
    // skips what came before the first; removing bare erasures leaves only real draws.
    QList<QByteArray> draws = fake.err.chopped(summary.size() + 4).split('\r').mid(1);
    draws.removeAll("\x1b[K");
    // 40 files in 1.2 s of the fake clock: a draw at most every 100 ms.
    EXPECT_GE(draws.size(), 5);
    // 1.2 s at one draw per 100 ms allows about twelve; 13 leaves one to spare, and 5 proves
    // redraws happen at all.
    EXPECT_LE(draws.size(), 13);
    EXPECT_TRUE(draws.first().startsWith("正在检查第 1 个文件")) << draws.first().toStdString();
    for (const QByteArray& draw : draws) {
        ASSERT_TRUE(draw.endsWith("\x1b[K"));
        const QString text = QString::fromUtf8(draw.chopped(3));
        EXPECT_FALSE(text.contains(u'\n'));
        // Every draw, with its erase removed, must fit the 29 free columns and hold no newline.
        EXPECT_LE(columnsOf(text), 29) << draw.toStdString();
    }

    FakeConsole plain; // not a terminal: the summary alone
    runHeadlessCheck(dir.path(), {}, plain.console(false));
    // Without a terminal no progress, carriage return or escape sequence reaches standard error.
    EXPECT_EQ(plain.err, summary);
}

TEST(HeadlessCheck, AStopEndsTheScanWithTheEntriesSoFarAndTheSignalsStatus) {
    TempDir dir;
    // Three damaged files and one intact, one of them in rnr_bg, so a full run lists three
    // entries.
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
    // The row 'before the first file' stops at the first question, so no file is checked and only
    // the interruption line is printed.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        FakeConsole fake;
        fake.stopAfter = row.stopAfter;
        fake.signal = row.signal;
        const int status = runHeadlessCheck(dir.path(), {.save = row.save}, fake.console());
        // A stop ends with 128 plus the signal number, as shells report a process ended by that
        // signal; a full run finds damaged files and gives kCheckEntries.
        EXPECT_EQ(status, row.stopAfter < 0 ? kCheckEntries : 128 + row.signal);
        EXPECT_EQ(fake.out, row.out);
        // The summary counts only the files checked before the stop.
        EXPECT_TRUE(fake.err.startsWith(QStringLiteral("Checked %1 files").arg(row.files).toUtf8()))
            << fake.err.toStdString();
        if (row.save) {
            // The saved report says the scan was interrupted, like the window's after a stop.
            ASSERT_TRUE(QFile::exists(dir.file("result0.25.txt")));
            // The report must equal checkReportLines given the entries found and true, joined with
            // CRLF and ending in one.
            EXPECT_EQ(utf16Report(dir.read("result0.25.txt")),
                      checkReportLines({"a.pak (文件已损坏)"}, true).join("\r\n") + "\r\n");
            EXPECT_TRUE(fake.err.endsWith("结果已保存至 result0.25.txt\n"));
            // Removed so the next row cannot find a report left by this one.
            QFile::remove(dir.file("result0.25.txt"));
        }
    }
}

TEST(HeadlessCheck, AReportThatCannotBeWrittenGivesTheReasonInChineseAndStatusTwo) {
    // When mountedFolder yields a folder, the save there must fail with kCheckFailed after the
    // entries and final line are printed, and no result file may appear.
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
    // Otherwise the test writes one damaged file and calls rerunInMountNamespace with
    // kMountReadOnly; it skips when that fails, else the rerun's output must report a pass.
    TempDir dir;
    dir.write("a.pak", kBad);
    QString output;
    if (!rerunInMountNamespace(dir.path(), kMountReadOnly, {}, &output))
        GTEST_SKIP() << "no private mount namespace here: " << output.toStdString();
    EXPECT_TRUE(rerunPassed(output)) << output.toStdString();
}

namespace {

// Names that a terminal or a reader could take for something else, each a damaged file.
struct HostileName {
    // Label for the row; bytes is the raw file name, which need not be valid UTF-8.
    const char* what;
    QByteArray bytes;
};

// Several names pair with the form another might be shown in: the byte-order mark with and
// without, soh? beside soh\x01, and the $'...' forms. Two files printed alike would then show as a
// name not read back.
const HostileName kHostileNames[] = {
    {"line feed", "nl\n.pak"},
    {"tab", "tab\t.pak"},
    {"escape sequence", "esc\x1b[31m.pak"},
    {"bell", "bel\a.pak"},
    {"other C0", "soh\x01.pak"},
    {"delete", "del\x7f.pak"},
    {"C1 CSI", "csi\xc2\x9b.pak"},
    {"next line", "nel\xc2\x85.pak"},
    {"line separator", "ls\xe2\x80\xa8.pak"},
    {"paragraph separator", "ps\xe2\x80\xa9.pak"},
    {"right-to-left override", "rlo\xe2\x80\xae.pak"},
    {"left-to-right isolate", "lri\xe2\x81\xa6.pak"},
    {"left-to-right mark", "lrm\xe2\x80\x8e.pak"},
    {"Arabic letter mark", "alm\xd8\x9c.pak"},
    {"raw CSI byte", "raw\x9b.pak"},
    {"bytes that are no UTF-8", "\xff\xfe\x80.pak"},
    {"GBK", "\xd3\xce\xcf\xb7.pak"},
    {"leading byte-order mark", "\xef\xbb\xbf"
                                "bom.pak"},
    {"the same without it", "bom.pak"},
    {"a control character's twin", "soh?.pak"},
    {"another's quoted form", "$'soh\\x01'.pak"},
    {"quoted form of a plain one", "$'plain'.pak"},
    {"plain", "plain.pak"},
    {"Chinese", "游戏.pak"},
    {"spaces, quote and backslash", "a b'c\\d.pak"},
    {"emoji", "\xf0\x9f\x98\x80.t8n"},
};

// What bash makes of a line's name: $'...' read as the shell reads it, in a locale that
// matches the output's (\u escapes are read only in a UTF-8 one).
QByteArray bashReads(const QByteArray& word, bool utf8Locale) {
    QProcess bash;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("LC_ALL", utf8Locale ? "C.UTF-8" : "C");
    bash.setProcessEnvironment(env);
    // The word goes into the command unquoted, so bash expands $'...' itself and printf writes the
    // resulting bytes with no newline.
    bash.start("bash", {"-c", "printf %s " + QString::fromUtf8(word)});
    bash.waitForFinished();
    return bash.readAllStandardOutput();
}

// Writes by bytes: Qt would replace the bytes of a name that is not UTF-8.
void writeNamed(const QString& folder, const QByteArray& name, const QByteArray& bytes) {
    const QByteArray path = QFile::encodeName(folder) + '/' + name;
    // O_EXCL fails on an existing name, so a name listed twice in the table stops the test instead
    // of overwriting the first file.
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    ASSERT_GE(fd, 0) << name.toStdString();
    ASSERT_EQ(::write(fd, bytes.constData(), std::size_t(bytes.size())), bytes.size());
    ::close(fd);
}

} // namespace

TEST(HeadlessCheck, EveryLineNamesExactlyOneFileAndAShellReadsItBack) {
    TempDir dir;
    dir.write("kaplet.cfg", "");
    ASSERT_TRUE(QDir().mkpath(dir.file("rnr_bg")));
    QSet<QByteArray> names;
    // Each name is written at the top and in rnr_bg, so it must come back twice, once with the
    // subfolder prefix.
    for (const HostileName& name : kHostileNames) {
        writeNamed(dir.path(), name.bytes, kBad);
        writeNamed(dir.path() + "/rnr_bg", name.bytes, kBad);
        names << name.bytes << "rnr_bg/" + name.bytes;
    }
    const struct {
        const char* name;
        OutputCharset charset;
        bool utf8Locale;
    } rows[] = {
        {"UTF-8 locale", OutputCharset::utf8(), true},
        {"C locale", OutputCharset::named("ANSI_X3.4-1968"), false},
        {"GB18030", OutputCharset::named("GB18030"), false},
        {"GBK", OutputCharset::named("GBK"), false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        FakeConsole fake;
        HeadlessConsole console = fake.console();
        console.charset = row.charset;
        EXPECT_EQ(runHeadlessCheck(dir.path(), {}, console), kCheckEntries);
        const QByteArray charsetName = row.charset.name();
        // ConvertInitialBom keeps a byte-order mark at the start of the output as a character
        // instead of dropping it, so a first name beginning with one is read as written.
        QStringDecoder decode(charsetName.constData(), QStringDecoder::Flag::ConvertInitialBom);
        const QString text = decode(fake.out);
        // Every byte must decode in the chosen charset, so nothing outside it reached the output
        // raw.
        ASSERT_FALSE(decode.hasError()) << "not in " << charsetName.toStdString();
        QStringList lines = text.split(u'\n');
        // The output ends with the final status line and a newline, so the split leaves an empty
        // last item.
        ASSERT_EQ(lines.takeLast(), "");
        ASSERT_EQ(lines.takeLast(), "检测完毕");
        // One line per file; a line feed left in a name would add a line.
        ASSERT_EQ(lines.size(), names.size()) << text.toStdString();
        QSet<QByteArray> readBack;
        for (const QString& line : lines) {
            SCOPED_TRACE(line.toStdString());
            ASSERT_TRUE(line.endsWith(" (文件已损坏)"));
            QString word = line.chopped(QStringLiteral(" (文件已损坏)").size());
            QByteArray folder;
            // The subfolder prefix stands outside any quoting, so it is split off before the name
            // is read back.
            if (word.startsWith("rnr_bg/")) {
                folder = "rnr_bg/";
                word = word.mid(7);
            }
            for (const QChar c : word) // nothing a terminal acts on reaches it
                EXPECT_FALSE(isHostileCharacter(c.unicode())) << int(c.unicode());
            QByteArray bytes;
            // A quoted name is read by bash; any other line must already be the name's own text.
            if (word.startsWith("$'"))
                bytes = bashReads(word.toUtf8(), row.utf8Locale);
            else
                bytes = word.toUtf8(); // a plain name is the name, as text
            readBack << folder + bytes;
        }
        // Set differences both ways: every name must come back, and no line may read back as a
        // name never written.
        for (const QByteArray& name : names - readBack)
            ADD_FAILURE() << "no line gives back " << name.toHex().toStdString();
        for (const QByteArray& name : readBack - names)
            ADD_FAILURE() << "a line reads back as " << name.toHex().toStdString();
    }
}

TEST(HeadlessCheck, JsonHoldsEveryNameExactly) {
    TempDir dir;
    dir.write("kaplet.cfg", "");
    ASSERT_TRUE(QDir().mkpath(dir.file("rnr_music")));
    QSet<QByteArray> names;
    for (const HostileName& name : kHostileNames) {
        writeNamed(dir.path() + "/rnr_music", name.bytes, kBad);
        names << name.bytes;
    }
    FakeConsole fake;
    EXPECT_EQ(runHeadlessCheck(dir.path(), {.json = true}, fake.console()), kCheckEntries);
    // The whole JSON output must be strict UTF-8, even for names that are not.
    QStringDecoder strict(QStringDecoder::Utf8);
    strict.decode(fake.out);
    EXPECT_FALSE(strict.hasError());
    const QJsonObject object = QJsonDocument::fromJson(fake.out).object();
    EXPECT_EQ(object.value("folder").toString(), dir.path());
    QSet<QByteArray> readBack;
    for (const QJsonValue& value : object.value("entries").toArray()) {
        const QJsonObject entry = value.toObject();
        EXPECT_EQ(entry.value("subfolder").toString(), "rnr_music/");
        // nameHex, when present, gives the exact bytes; otherwise name is text that must encode
        // back to them.
        const QByteArray bytes =
            entry.contains("nameHex")
                ? QByteArray::fromHex(entry.value("nameHex").toString().toLatin1())
                : entry.value("name").toString().toUtf8();
        // The hexadecimal form only where the text cannot say it.
        EXPECT_EQ(entry.contains("nameHex"), !isUtf8(bytes)) << bytes.toHex().toStdString();
        readBack << bytes;
    }
    for (const QByteArray& name : names - readBack)
        ADD_FAILURE() << "no entry gives back " << name.toHex().toStdString();
    // With no name missing, equal set sizes mean no entry read back as a name never written.
    EXPECT_EQ(readBack.size(), names.size());
}

// The progress line names the file as the lines do: an escape sequence in a name is shown
// quoted, never sent to the terminal.
TEST(HeadlessCheck, TheProgressLineQuotesNamesAsTheLinesDo) {
    TempDir dir;
    dir.write("kaplet.cfg", "");
    // One intact file whose name carries an OSC title sequence ended by BEL and a right-to-left
    // override.
    writeNamed(dir.path(), "esc\x1b]0;title\a\xe2\x80\xae.pak", kGood);
    FakeConsole fake;
    // Each look at the clock moves 1000 ms, well past the 100 ms between draws, and 200 columns
    // leave the quoted name uncut.
    fake.step = 1000;
    // No file is damaged, so the status is kCheckClean.
    EXPECT_EQ(runHeadlessCheck(dir.path(), {}, fake.console(true, 200)), kCheckClean);
    EXPECT_TRUE(
        fake.err.contains("正在检查第 1 个文件,共有 2 个文件: $'esc\\e]0;title\\a\\u202e.pak'"))
        << fake.err.toStdString();
    // Neither the sequence's introducer nor the override's bytes may reach standard error raw.
    EXPECT_FALSE(fake.err.contains("\x1b]")) << fake.err.toStdString();
    EXPECT_FALSE(fake.err.contains("\xe2\x80\xae")) << fake.err.toStdString();
}
