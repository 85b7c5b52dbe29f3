// The data-file check (Alt+1 in the main window): scan, stop, save, and the report file the
// user gets, in a game folder whose path holds spaces and Chinese characters.
#include "tests/datacheck/PakBuilder.h"
#include "tests/e2e/E2eFixture.h"

#include <QDir>
#include <QImage>
#include <QTest>

#include <cstdint>
#include <functional>
#include <utility>

#include <sys/stat.h>
#include <unistd.h>

namespace {

QStringList reportFiles(const QString& folder) {
    return QDir(folder).entryList({QStringLiteral("result*.txt")}, QDir::Files);
}

class Scan : public E2eTest, public ::testing::WithParamInterface<bool> {
protected:
    const VariantInfo& variant() const { return GetParam() ? unicodeVariant() : ansiVariant(); }

    // Opens the check window from a freshly started main window.
    void openCheckWindow() {
        startIn(variant());
        if (HasFatalFailure())
            return;
        press(variant().mainWindow, QStringLiteral("alt+1"));
        ASSERT_FALSE(expectWindow(variant().checkWindow).isEmpty());
    }

    // A damaged file first, then enough intact ones that the scan is still in the working
    // folder a second later, then a damaged file in rnr_bg. The intact files are links to one
    // file with a long directory, kept in a subfolder that no scan enters: each takes the test
    // a while, and all of them take no room.
    void writeLongScanFolder() {
        const QByteArray small = PakBuilder::intact(1);
        write(QStringLiteral("0bad.pak"), setByte(small, int(small.size()) - 1, 0));
        writeSlowIntactFiles(60000);
        write(QStringLiteral("rnr_bg/bad.pak"), QByteArray());
    }

    // Alt+3 is ignored while a scan runs (cmSave is disabled), so press it until a report
    // appears; returns the report's bytes.
    QByteArray saveReport() {
        QStringList reports;
        waitUntil(
            [&] {
                press(variant().checkWindow, QStringLiteral("alt+3"));
                waitUntil([&] { return !(reports = reportFiles(folder())).isEmpty(); }, 2000);
                return !reports.isEmpty();
            },
            120000);
        EXPECT_EQ(reports.size(), 1) << reports.join(QLatin1Char(' ')).toStdString();
        return reports.isEmpty() ? QByteArray() : read(reports.first());
    }
};

// Whether lbStatus shows text: the progress line appears once a scan has started.
bool statusShowsText(const QString& window) {
    const QImage image(XSession::instance().shot(window, QStringLiteral("check-scanning")));
    const int top = 4320 / 15, bottom = (4320 + 360) / 15, right = (120 + 6480) / 15;
    for (int y = top; y < bottom && y < image.height(); ++y)
        for (int x = 120 / 15; x < right && x < image.width(); ++x)
            if (qGray(image.pixel(x, y)) < 100)
                return true;
    return false;
}

// Whether lbStatus holds one short line, as "检测完毕" or "检测被中断": dark pixels only in
// its first text line and its left part. The progress line is long and has a second line.
bool statusIsShort(const QString& window) {
    const QImage image(XSession::instance().shot(window, QStringLiteral("check-status")));
    if (image.isNull())
        return false;
    const int left = 120 / 15, top = 4320 / 15, right = (120 + 6480) / 15;
    bool text = false;
    for (int y = top; y < top + 24 && y < image.height(); ++y)
        for (int x = left; x < right && x < image.width(); ++x)
            if (qGray(image.pixel(x, y)) < 100) {
                if (x > left + 90 || y > top + 15)
                    return false;
                text = true;
            }
    return text;
}

QByteArray reportBytes(const QStringList& lines) {
    return utf16File(lines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n"));
}

} // namespace

TEST_P(Scan, ListsDamagedAndUnreadableFilesInScanOrderAndSavesThem) {
    useChineseFolder();
    const QByteArray intact = PakBuilder::intact(3);
    const QByteArray badMarker = setByte(intact, int(intact.size()) - 1, 0x13);
    write(QStringLiteral("good.pak"), intact);
    write(QStringLiteral("bad.pak"), badMarker);
    write(QStringLiteral(".h.pak"), intact);
    write(QStringLiteral("UPPER.PAK"), badMarker);
    write(QStringLiteral("x.pak.bak"), badMarker);
    write(QStringLiteral("notes.txt"), "notes");
    write(QStringLiteral("名字 有 空格.pak"), badMarker);
    write(QStringLiteral("한글.t8n"), badMarker);
    ASSERT_EQ(::mkfifo(QFile::encodeName(file(QStringLiteral("x.pak"))).constData(), 0644), 0);
    write(QStringLiteral("rnr_bg/bad.pak"),
          PakBuilder().filler(8).entry(3, 0).trailer(8, 1).bytes());
    write(QStringLiteral("rnr_bg/ok.t8n"), intact);
    write(QStringLiteral("rnr_music/broken.t8n"), QByteArray("abcd\x12", 5));

    openCheckWindow();
    press(variant().checkWindow, QStringLiteral("alt+1"));
    const QByteArray report = saveReport();
    XSession::instance().framedShot(XSession::instance().windows(variant().checkWindow).value(0),
                                    QStringLiteral("check-") +
                                        QString::fromLatin1(variant().name).toLower());

    // The ANSI window shows names through code page 936, which has no Hangul; the report
    // holds the entries as the list shows them.
    const QString korean = GetParam() ? QStringLiteral("한글") : QStringLiteral("??");
    EXPECT_EQ(report, reportBytes({QStringLiteral("检测到的损坏的PAK文件列表:"),
                                   QStringLiteral(".h.pak (文件名不可识别)"),
                                   QStringLiteral("bad.pak (文件已损坏)"),
                                   QStringLiteral("x.pak (文件名不可识别)"),
                                   QStringLiteral("名字 有 空格.pak (文件已损坏)"),
                                   korean + QStringLiteral(".t8n (文件已损坏)"),
                                   QStringLiteral("rnr_bg/bad.pak (文件已损坏)"),
                                   QStringLiteral("rnr_music/broken.t8n (文件已损坏)")}))
        << decodeIni(report).toStdString();
    EXPECT_TRUE(app().isRunning());
}

TEST_P(Scan, StopEndsTheScanInTheFirstFolderAndTheReportSaysSo) {
    writeLongScanFolder();

    openCheckWindow();
    press(variant().checkWindow, QStringLiteral("alt+1"));
    // The ANSI window's Stop button is enabled only once the scan runs.
    const QString window = XSession::instance().windows(variant().checkWindow).value(0);
    ASSERT_TRUE(waitUntil([&] { return statusShowsText(window); }, 30000));
    press(variant().checkWindow, QStringLiteral("alt+2"));
    const QByteArray report = saveReport();
    const QStringList lines = decodeIni(report).split(QStringLiteral("\r\n"));
    SCOPED_TRACE(lines.join(QLatin1Char('|')).toStdString());
    ASSERT_GE(lines.size(), 3);
    EXPECT_EQ(lines.first(), QStringLiteral("检测到的损坏的PAK文件列表:"));
    EXPECT_EQ(lines.at(lines.size() - 2), QStringLiteral("检测被中断"));
    EXPECT_EQ(lines.last(), QString());
    // The other folders were opened after the stop but tested nothing.
    EXPECT_FALSE(report.contains(utf16File(QStringLiteral("rnr_bg")).mid(2)));
    XSession::instance().framedShot(XSession::instance().windows(variant().checkWindow).value(0),
                                    QStringLiteral("check-stopped-") +
                                        QString::fromLatin1(variant().name).toLower());
}

// Alt+3 typed right after Alt+1. Buttons click 100 ms after their key; the scan starts first
// and disables cmSave, but the save's pending click still lands at the scan's first yield and
// writes "所有PAK文件均正常" for a folder that holds a damaged file. A report must come from a
// finished or stopped scan only: the pending save must either be dropped (the retry below then
// saves after the scan) or wait for it.
TEST_P(Scan, SaveTypedRightAfterStartNeverWritesAReportFromTheMiddleOfTheScan) {
    writeLongScanFolder();

    openCheckWindow();
    press(variant().checkWindow, QStringLiteral("alt+1 alt+3"));
    const QByteArray report = saveReport();
    EXPECT_EQ(report, reportBytes({QStringLiteral("检测到的损坏的PAK文件列表:"),
                                   QStringLiteral("0bad.pak (文件已损坏)"),
                                   QStringLiteral("rnr_bg/bad.pak (文件已损坏)")}))
        << "a report written in the middle of the scan: " << decodeIni(report).toStdString();
}

// A user minimises the window to wait for a long scan. The scan goes on while the window is
// away; restoring shows the same window with the list found before, and the scan ends as a
// whole scan does, through all three folders.
TEST_P(Scan, MinimisingDuringTheScanKeepsTheWindowTheListAndTheScan) {
    writeLongScanFolder();

    openCheckWindow();
    press(variant().checkWindow, QStringLiteral("alt+1"));
    XSession& x = XSession::instance();
    const QString window = x.windows(variant().checkWindow).value(0);
    ASSERT_TRUE(waitUntil([&] { return statusShowsText(window); }, 30000));
    ASSERT_TRUE(x.minimise(window));
    EXPECT_TRUE(waitUntil([&] { return !x.windows(variant().checkWindow).contains(window); }, 5000))
        << "the window manager did not minimise the window";
    QTest::qWait(1500);
    EXPECT_TRUE(app().isRunning());

    ASSERT_TRUE(x.activate(window)) << "the window is gone";
    EXPECT_TRUE(waitUntil([&] { return x.windows(variant().checkWindow).contains(window); }, 5000));
    expectActive(variant().checkWindow);
    EXPECT_TRUE(waitUntil([&] { return statusIsShort(window); }, 120000)) << "the scan never ended";
    x.framedShot(window,
                 QStringLiteral("check-restored-") + QString::fromLatin1(variant().name).toLower());
    // Saved from the restored window: the entry of the working folder, found before the
    // minimise, and the one of rnr_bg, found after it; not interrupted.
    EXPECT_EQ(saveReport(), reportBytes({QStringLiteral("检测到的损坏的PAK文件列表:"),
                                         QStringLiteral("0bad.pak (文件已损坏)"),
                                         QStringLiteral("rnr_bg/bad.pak (文件已损坏)")}));
}

// Closing through the window manager during a scan stops it as the Stop button would, however
// the user closes: Alt+F4, the title bar's close button, or a taskbar's close request. The
// window goes at once, the main window takes the keys again and a new check window opens idle.
TEST_P(Scan, ClosingDuringTheScanStopsItAndTheMainWindowTakesTheKeysAgain) {
    writeLongScanFolder();

    openCheckWindow();
    XSession& x = XSession::instance();
    const std::pair<const char*, std::function<bool(const QString&)>> ways[] = {
        {"Alt+F4", [&](const QString&) { return x.press(variant().checkWindow, "alt+F4"); }},
        {"close button", [&](const QString& id) { return x.clickCloseButton(id); }},
        {"close request", [&](const QString& id) { return x.requestClose(id); }},
    };
    for (const auto& [way, close] : ways) {
        SCOPED_TRACE(way);
        const QString window = expectWindow(variant().checkWindow, 10000);
        ASSERT_FALSE(window.isEmpty());
        expectActive(variant().checkWindow);
        // Fresh and idle: an empty status line, and nothing to save before a scan of its own.
        EXPECT_FALSE(statusShowsText(window));
        ASSERT_TRUE(x.type(QStringLiteral("alt+3")));
        EXPECT_FALSE(waitUntil([&] { return !reportFiles(folder()).isEmpty(); }, 2000));

        ASSERT_TRUE(x.type(QStringLiteral("alt+1")));
        ASSERT_TRUE(waitUntil([&] { return statusShowsText(window); }, 30000));
        ASSERT_TRUE(close(window));
        EXPECT_TRUE(app().waitNoWindow(variant().checkWindow, 5000));
        expectActive(variant().mainWindow);
        // Typed into whatever has the focus: the main window, without a click.
        ASSERT_TRUE(x.type(QStringLiteral("alt+1")));
    }
    EXPECT_FALSE(expectWindow(variant().checkWindow, 10000).isEmpty());
    EXPECT_TRUE(app().isRunning());
}

INSTANTIATE_TEST_SUITE_P(E2e, Scan, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Unicode" : "Ansi"; });
