#include "tests/datacheck/PakBuilder.h"
#include "tests/gui/GuiFixture.h"
#include "tests/support/OrdinaryUser.h"

#include "app/FormsModule.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHelpEvent>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QToolTip>

#include <algorithm>
#include <functional>
#include <utility>

#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString kDone = QStringLiteral("检测完毕");
const QString kStopped = QStringLiteral("检测被中断");
const QString kHeader = QStringLiteral("检测到的损坏的PAK文件列表:");

QByteArray damaged() {
    return flipByte(PakBuilder::intact(3), PakBuilder::intact(3).size() - 1);
}

QString decodeReport(const QByteArray& bytes) {
    if (!bytes.startsWith("\xFF\xFE"))
        return QStringLiteral("<no byte-order mark>");
    return QString::fromUtf16(reinterpret_cast<const char16_t*>(bytes.constData() + 2),
                              (bytes.size() - 2) / 2);
}

} // namespace

class DetectPakWindowTest : public GuiTest, public ::testing::WithParamInterface<Variant> {
protected:
    bool unicode() const { return GetParam() == Variant::Unicode; }

    void SetUp() override {
        GuiTest::SetUp();
        window.reset(createForm(FormKind::DetectPak, GetParam()));
        window->show();
    }
    void TearDown() override {
        window.reset();
        GuiTest::TearDown();
    }

    QStringList entries() const {
        QStringList list;
        auto* l = child<QListWidget>(window.get(), "List1");
        for (int i = 0; i < l->count(); ++i)
            list << l->item(i)->text();
        return list;
    }
    QString status() const { return child<QLabel>(window.get(), "lbStatus")->text(); }
    bool enabled(const char* name) const {
        return child<QPushButton>(window.get(), name)->isEnabled();
    }
    // The report named in the status line, decoded.
    // A click on cmSave as a user makes it, whether or not the button takes it.
    void pressSave() {
        QTest::mouseClick(child<QPushButton>(window.get(), "cmSave"), Qt::LeftButton);
        QCoreApplication::processEvents();
    }
    static QStringList reportNames() {
        return QDir(gameFolder()).entryList({"result*"}, QDir::Files);
    }
    QString savedReport() {
        QString prefix = QStringLiteral("结果已保存至 ");
        EXPECT_TRUE(status().startsWith(prefix)) << status().toStdString();
        return decodeReport(readFile(status().mid(prefix.size())));
    }

    std::unique_ptr<QWidget> window;
};

TEST_P(DetectPakWindowTest, OpensWithItsCaptionControlsAndInitialStates) {
    QWidget* w = window.get();
    EXPECT_EQ(w->objectName(), unicode() ? "fmDetectPak" : "frmDetectPak");
    EXPECT_EQ(w->windowTitle(), unicode() ? "D8IDIdodi (Unicode版)" : "D8IDIdodi");
    EXPECT_EQ(w->size(), unicode() ? QSize(447, 320) : QSize(449, 322));
    EXPECT_EQ(w->minimumSize(), w->maximumSize());
    EXPECT_FALSE(w->windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
    EXPECT_NE(child<QLabel>(w, unicode() ? "Label1" : "Label2"), nullptr);
    EXPECT_EQ(child<QPushButton>(w, "cmDetect")->text(), "&1.开始检测");
    EXPECT_EQ(child<QPushButton>(w, "cmStop")->text(), "&2.停止检测");
    EXPECT_EQ(child<QPushButton>(w, "cmSave")->text(), "&3.保存结果");
    EXPECT_TRUE(enabled("cmDetect"));
    EXPECT_EQ(enabled("cmStop"), unicode());
    EXPECT_FALSE(enabled("cmSave"));
    EXPECT_TRUE(entries().isEmpty());
    EXPECT_EQ(status(), "");
    // Focus order: List1, cmDetect, cmStop, cmSave.
    QStringList order;
    QWidget* next = child<QListWidget>(w, "List1");
    for (int i = 0; i < 4; ++i) {
        order << next->objectName();
        do
            next = next->nextInFocusChain();
        while (!(next->focusPolicy() & Qt::TabFocus) || next->parentWidget() != w);
    }
    EXPECT_EQ(order, QStringList({"List1", "cmDetect", "cmStop", "cmSave"}));
}

TEST_P(DetectPakWindowTest, ScansTheThreeFoldersInOrderAndSavesTheList) {
    writeFile("a.pak", damaged());
    writeFile("b.t8n", PakBuilder::intact(2));
    writeFile("C.PAK", damaged()); // upper case: neither tested nor counted as matching
    writeFile("note.txt", "x");
    writeFile("rnr_bg/x.pak", damaged());
    writeFile("rnr_bg/ok.pak", PakBuilder::intact(5));
    writeFile("rnr_music/y.t8n", PakBuilder::intact(1));
    writeFile("rnr_music/z.pak", truncateTo(PakBuilder::intact(4), 5));
    writeFile("rnr_music/empty.t8n", "");

    // Each file outlasts a refresh of the screen, as on a slow disk: at every turn of the
    // message loop the status shows the file whose turn came before.
    QStringList shown;
    boxes->onPending([&] {
        shown << status();
        QThread::msleep(40);
    });
    click(window.get(), "cmDetect");

    EXPECT_EQ(entries(),
              QStringList({"a.pak (文件已损坏)", "rnr_bg/x.pak (文件已损坏)",
                           "rnr_music/empty.t8n (文件已损坏)", "rnr_music/z.pak (文件已损坏)"}));
    // The total counts every file of the folder (kaplet.cfg is not there: nothing created it).
    EXPECT_EQ(shown, QStringList({"", "正在检查第 1 个文件,共有 4 个文件:\na.pak",
                                  "正在检查第 2 个文件,共有 4 个文件:\nb.t8n",
                                  "正在检查第 1 个文件,共有 2 个文件:\nok.pak",
                                  "正在检查第 2 个文件,共有 2 个文件:\nx.pak",
                                  "正在检查第 1 个文件,共有 3 个文件:\nempty.t8n",
                                  "正在检查第 2 个文件,共有 3 个文件:\ny.t8n"}));
    EXPECT_EQ(status(), kDone);
    EXPECT_EQ(boxes->beeps(), 1);
    EXPECT_TRUE(enabled("cmDetect"));
    EXPECT_FALSE(enabled("cmStop"));
    EXPECT_TRUE(enabled("cmSave"));
    EXPECT_EQ(window->cursor().shape(), Qt::ArrowCursor) << "the busy pointer stayed";

    click(window.get(), "cmSave");
    EXPECT_EQ(savedReport(),
              kHeader + "\r\na.pak (文件已损坏)\r\nrnr_bg/x.pak (文件已损坏)\r\n"
                        "rnr_music/empty.t8n (文件已损坏)\r\nrnr_music/z.pak (文件已损坏)\r\n");
}

TEST_P(DetectPakWindowTest, StopDuringTheFirstFolderKeepsWhatWasFoundAndTestsNothingMore) {
    writeFile("a.pak", damaged());
    writeFile("b.pak", damaged());
    writeFile("c.pak", damaged());
    writeFile("rnr_bg/x.pak", damaged());
    writeFile("rnr_music/y.pak", damaged());
    int turns = 0;
    boxes->onPending([&] {
        if (++turns == 2)
            click(window.get(), "cmStop");
    });
    click(window.get(), "cmDetect");

    EXPECT_EQ(entries(), QStringList({"a.pak (文件已损坏)"}));
    // The other folders still reach their first file, then end.
    EXPECT_EQ(turns, 4);
    EXPECT_EQ(status(), kStopped);
    EXPECT_EQ(boxes->beeps(), 1);
    EXPECT_EQ(window->cursor().shape(), Qt::ArrowCursor);

    click(window.get(), "cmSave");
    EXPECT_EQ(savedReport(), kHeader + "\r\na.pak (文件已损坏)\r\n检测被中断\r\n");

    // A second scan clears the list and the flag.
    boxes->onPending({});
    click(window.get(), "cmDetect");
    EXPECT_EQ(entries().size(), 5);
    EXPECT_EQ(status(), kDone);
}

// Nothing to save before a scan: not even a stop of the Unicode variant makes a report.
TEST_P(DetectPakWindowTest, SaveWaitsForTheFirstScanToEndCompletedOrStopped) {
    if (unicode())
        click(window.get(), "cmStop");
    pressSave();
    EXPECT_TRUE(reportNames().isEmpty());
    EXPECT_EQ(status(), "");

    // A stopped scan ends too: its report says so.
    writeFile("a.pak", damaged());
    boxes->onPending([&] { click(window.get(), "cmStop"); });
    click(window.get(), "cmDetect");
    boxes->onPending({});
    EXPECT_EQ(status(), kStopped);
    pressSave();
    EXPECT_EQ(savedReport(), kHeader + "\r\n检测被中断\r\n");
    EXPECT_EQ(reportNames().size(), 1);

    // From then on every scan leaves it enabled.
    click(window.get(), "cmDetect");
    pressSave();
    EXPECT_EQ(savedReport(), kHeader + "\r\na.pak (文件已损坏)\r\n");
}

TEST_P(DetectPakWindowTest, ClosingDuringAScanStopsItAtTheNextCheck) {
    for (const char* name : {"a.pak", "b.pak", "c.pak", "rnr_bg/d.pak"})
        writeFile(name, damaged());
    int pending = 0;
    boxes->onPending([&] {
        if (++pending == 1)
            window->close();
    });
    click(window.get(), "cmDetect");
    EXPECT_TRUE(entries().isEmpty());
    EXPECT_EQ(status(), kStopped);
    EXPECT_EQ(pending, 2) << "only the first file of the next folder shows, then the scan ends";
}

// The program's own modal loop: a window minimised during a scan stays open (the window
// system reports the minimise as a hide) and the scan runs to its end; only the close ends it.
TEST_P(DetectPakWindowTest, MinimisedDuringAScanTheModalWindowStaysAndTheScanEnds) {
    for (const char* name : {"a.pak", "b.pak", "rnr_bg/d.pak"})
        writeFile(name, damaged());
    QWidget* w = window.get();
    w->hide();
    boxes->onPending([&] {
        if (!w->isMinimized())
            w->setWindowState(Qt::WindowMinimized);
    });
    bool modalReturned = false;
    bool openAfterScan = false;
    QStringList listAfterScan;
    QString statusAfterScan;
    QTimer::singleShot(0, w, [&] {
        click(w, "cmDetect");
        boxes->onPending({});
        // Later, from the modal loop: it must still be running.
        QTimer::singleShot(100, w, [&] {
            openAfterScan = !modalReturned && w->isVisible();
            listAfterScan = entries();
            statusAfterScan = status();
            w->setWindowState(Qt::WindowNoState);
            w->close();
        });
    });
    QtWindowServices real;
    real.showModal(w, nullptr);
    modalReturned = true;
    EXPECT_TRUE(openAfterScan) << "the modal loop ended when the window was minimised";
    EXPECT_EQ(listAfterScan, QStringList({"a.pak (文件已损坏)", "b.pak (文件已损坏)",
                                          "rnr_bg/d.pak (文件已损坏)"}));
    EXPECT_EQ(statusAfterScan, kDone);
    EXPECT_FALSE(w->isVisible());
}

TEST_P(DetectPakWindowTest, NamesShowLiterallyAndAnsiShowsThemThroughCodePage936) {
    writeFile("<b>x<i>.pak", damaged());
    writeFile(QStringLiteral("ü😀.pak"), damaged());
    click(window.get(), "cmDetect");
    EXPECT_EQ(entries(), QStringList({"<b>x<i>.pak (文件已损坏)",
                                      unicode() ? QStringLiteral("ü😀.pak (文件已损坏)")
                                                : QStringLiteral("ü?.pak (文件已损坏)")}));
}

INSTANTIATE_TEST_SUITE_P(BothVariants, DetectPakWindowTest, bothVariants(), variantParamName);

class DetectPakFromMainWindow : public GuiTest, public ::testing::WithParamInterface<Variant> {};

TEST_P(DetectPakFromMainWindow, EachOpeningStartsAfreshWithNothingToSave) {
    bool uni = GetParam() == Variant::Unicode;
    writeFile("kaplet.cfg", uni ? "[INFO]\r\nUNICODE=1\r\n" : "[INFO]\r\nUNICODE=0\r\n");
    writeFile("bad.pak", damaged());
    ASSERT_FALSE(startProgram());
    QWidget* main = topLevel(uni ? "fmMain" : "frmMain");
    ASSERT_NE(main, nullptr);

    boxes->onModal([&](QWidget* w) {
        EXPECT_EQ(w->objectName(), uni ? "fmDetectPak" : "frmDetectPak");
        click(w, "cmDetect");
        EXPECT_EQ(w->findChild<QListWidget*>("List1")->count(), 1);
    });
    click(main, "cmDetectPak");

    boxes->onModal([&](QWidget* w) {
        EXPECT_EQ(w->findChild<QListWidget*>("List1")->count(), 0);
        EXPECT_EQ(w->findChild<QLabel*>("lbStatus")->text(), "");
        // A fresh window has scanned nothing: a click on Save writes no report.
        QTest::mouseClick(w->findChild<QPushButton*>("cmSave"), Qt::LeftButton);
        QCoreApplication::processEvents();
        EXPECT_EQ(w->findChild<QLabel*>("lbStatus")->text(), "");
    });
    click(main, "cmDetectPak");
    EXPECT_TRUE(QDir(gameFolder()).entryList({"result*"}, QDir::Files).isEmpty());
}

INSTANTIATE_TEST_SUITE_P(BothVariants, DetectPakFromMainWindow, bothVariants(), variantParamName);

// A folder that is there but cannot be listed is no folder of intact files.
TEST_P(DetectPakWindowTest, AFolderThatCannotBeListedIsListedAndReported) {
    writeFile("a.pak", damaged());
    writeFile("rnr_music/y.pak", damaged());
    ASSERT_EQ(::symlink("rnr_bg", QFile::encodeName(gamePath("rnr_bg")).constData()), 0);
    click(window.get(), "cmDetect");
    QStringList expected = {"a.pak (文件已损坏)", "rnr_bg/ (文件夹无法读取)",
                            "rnr_music/y.pak (文件已损坏)"};
    EXPECT_EQ(entries(), expected);
    EXPECT_EQ(status(), kDone);

    // And as an ordinary user, for a folder whose permissions keep its listing away.
    const QByteArray music = QFile::encodeName(gamePath("rnr_music"));
    bool reachable = false;
    {
        AsOrdinaryUser user;
        reachable = AsOrdinaryUser::canList(gameFolder());
    }
    if (reachable) {
        ASSERT_EQ(::chmod(music.constData(), 0), 0);
        {
            AsOrdinaryUser user;
            click(window.get(), "cmDetect");
        }
        ::chmod(music.constData(), 0755);
        expected.last() = "rnr_music/ (文件夹无法读取)";
        EXPECT_EQ(entries(), expected);
        EXPECT_EQ(status(), kDone);
    }
    click(window.get(), "cmSave");
    EXPECT_EQ(savedReport(), kHeader + "\r\n" + expected.join("\r\n") + "\r\n");
}

TEST_P(DetectPakWindowTest, ControlCharactersInNamesShowAsQuestionMarksInListAndReport) {
    writeFile("a\nb.pak", damaged());
    writeFile("c\r\x1b\t.t8n", damaged());
    click(window.get(), "cmDetect");
    const QStringList expected = {"a?b.pak (文件已损坏)", "c??\t.t8n (文件已损坏)"};
    EXPECT_EQ(entries(), expected);
    click(window.get(), "cmSave");
    EXPECT_EQ(savedReport(), kHeader + "\r\n" + expected.join("\r\n") + "\r\n");
}

// The window has a fixed size: a long name must not push its verdict out of sight.
TEST_P(DetectPakWindowTest, AnEntryWiderThanTheListScrollsAndShowsWholeAsItsTooltip) {
    const QString longName = QString(80, u'长') /* 240 bytes: names stop at 255 */ + ".pak";
    writeFile("a.pak", damaged());
    writeFile(longName, damaged());
    click(window.get(), "cmDetect");
    auto* list = child<QListWidget>(window.get(), "List1");
    QCoreApplication::processEvents();
    ASSERT_EQ(list->count(), 2);
    const QString longEntry = list->item(1)->text();
    EXPECT_TRUE(longEntry.endsWith("(文件已损坏)"));

    QScrollBar* bar = list->horizontalScrollBar();
    EXPECT_TRUE(bar->isVisible());
    bar->setValue(bar->maximum());
    QCoreApplication::processEvents();
    const QRect row = list->visualItemRect(list->item(1));
    EXPECT_LE(row.right(), list->viewport()->width()) << "the verdict stays out of reach";
    EXPECT_GE(row.right() + 1 + bar->value(), list->fontMetrics().horizontalAdvance(longEntry))
        << "the row is cut short of its text";

    // The tooltip, as a hovering user gets it.
    const auto tipAt = [&](int index) {
        const QRect rect = list->visualItemRect(list->item(index));
        QHelpEvent help(QEvent::ToolTip, rect.center(),
                        list->viewport()->mapToGlobal(rect.center()));
        QCoreApplication::sendEvent(list->viewport(), &help);
        return QToolTip::isVisible() ? QToolTip::text() : QString();
    };
    bar->setValue(0);
    QCoreApplication::processEvents();
    EXPECT_EQ(tipAt(0), QString()) << "an entry that fits needs no tooltip";
    EXPECT_EQ(tipAt(1), longEntry);
    QToolTip::hideText();
}

namespace {

QString progressLine(int counter, int total, const QString& name) {
    return QStringLiteral("正在检查第 %1 个文件,共有 %2 个文件:\n%3")
        .arg(counter)
        .arg(total)
        .arg(name);
}

// Counts the paints of one widget.
class PaintCounter : public QObject {
public:
    explicit PaintCounter(QWidget* widget) { widget->installEventFilter(this); }
    int paints = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

} // namespace

// Files that take a while each, as on a slow disk: the status shows the file being checked,
// refreshed and painted at least 30 times a second, never a file not yet reached and never
// one before a file it already showed.
TEST_P(DetectPakWindowTest, TheProgressLineFollowsALongScanAtTheScreensPace) {
    constexpr int kFiles = 150;
    QStringList lines;
    for (int i = 0; i < kFiles; ++i) {
        const QString name = QStringLiteral("f%1.pak").arg(i, 3, 10, QLatin1Char('0'));
        writeFile(name, PakBuilder::intact(1));
        lines << progressLine(i + 1, kFiles, name);
    }
    PaintCounter label(child<QLabel>(window.get(), "lbStatus"));
    QList<int> shown; // the line numbers the status showed, each once
    int turns = 0;
    boxes->onPending([&] {
        ++turns;
        const QString text = status();
        if (!text.isEmpty() && (shown.isEmpty() || text != lines.value(shown.last()))) {
            shown << int(lines.indexOf(text));
            // Files before this turn's have been reached; this one has not been shown yet.
            EXPECT_GE(shown.last(), 0) << text.toStdString();
            EXPECT_LT(shown.last(), turns - 1) << text.toStdString();
        }
        QThread::msleep(3);
    });
    QElapsedTimer clock;
    clock.start();
    click(window.get(), "cmDetect");
    const double seconds = double(clock.elapsed()) / 1000;

    EXPECT_EQ(turns, kFiles);
    EXPECT_TRUE(std::is_sorted(shown.begin(), shown.end())) << "the progress went backwards";
    // Two refreshes of slack for the start and the end of the scan.
    EXPECT_GE(shown.size(), int(30 * seconds) - 2) << "in " << seconds << " s";
    EXPECT_GE(label.paints, int(30 * seconds) - 2) << "in " << seconds << " s";
    EXPECT_EQ(status(), kDone);
}

// Files checked far faster than a screen refreshes: nobody could see each file's line, so
// the status is painted at most once a refresh, not once a file.
TEST_P(DetectPakWindowTest, AFastScanPaintsTheStatusOncePerRefreshNotOncePerFile) {
    constexpr int kFiles = 2000;
    const QByteArray intact = PakBuilder::intact(1);
    for (int i = 0; i < kFiles; ++i)
        writeFile(QStringLiteral("rnr_music/%1.t8n").arg(i), intact);
    PaintCounter label(child<QLabel>(window.get(), "lbStatus"));
    int turns = 0;
    boxes->onPending([&] { ++turns; });
    QElapsedTimer clock;
    clock.start();
    click(window.get(), "cmDetect");
    const qint64 ms = clock.elapsed();
    EXPECT_EQ(turns, kFiles) << "the scan no longer hands the message loop its turn per file";
    // At most 120 refreshes a second, and the closing status.
    EXPECT_LE(label.paints, 3 + ms / 8) << kFiles << " files in " << ms << " ms";
    QCoreApplication::processEvents();
    EXPECT_EQ(status(), kDone);
}

// Entries found during a long scan show while it runs, each list a beginning of the final
// one; when the scan ends, status, list and buttons are exact and stay so.
TEST_P(DetectPakWindowTest, EntriesShowInScanOrderDuringALongScanAndTheEndStaysExact) {
    QStringList expected;
    for (const QString folder : {"", "rnr_bg/", "rnr_music/"}) {
        for (int i = 0; i < 40; ++i) {
            const QString name = folder + QStringLiteral("p%1.pak").arg(i, 2, 10, QLatin1Char('0'));
            const bool bad = i % 7 == 3;
            writeFile(name, bad ? damaged() : PakBuilder::intact(2));
            if (bad)
                expected << name + " (文件已损坏)";
        }
    }
    QList<QStringList> seen;
    boxes->onPending([&] {
        seen << entries();
        QThread::msleep(2);
    });
    click(window.get(), "cmDetect");

    EXPECT_EQ(entries(), expected);
    bool shownWhileScanning = false;
    for (const QStringList& list : seen) {
        EXPECT_EQ(list, expected.mid(0, list.size())) << "not in scan order";
        shownWhileScanning |= !list.isEmpty();
    }
    EXPECT_TRUE(shownWhileScanning) << "the list stayed empty until the scan ended";
    const auto finalState = [&] {
        EXPECT_EQ(status(), kDone);
        EXPECT_EQ(entries(), expected);
        EXPECT_TRUE(enabled("cmDetect"));
        EXPECT_FALSE(enabled("cmStop"));
        EXPECT_TRUE(enabled("cmSave"));
        EXPECT_EQ(window->cursor().shape(), Qt::ArrowCursor);
    };
    finalState();
    // No refresh left over from the scan brings a progress line or an entry back.
    QTest::qWait(100);
    finalState();
}

// A stop at any moment, by the Stop button or by closing the window: the file whose turn it
// was is not tested, nor any after it, and the other folders test nothing.
TEST_P(DetectPakWindowTest, AStopAtAnyMomentTestsNoFurtherFile) {
    const std::pair<const char*, std::function<void(QWidget*)>> ways[] = {
        {"Stop button",
         [](QWidget* w) {
             QTest::mouseClick(w->findChild<QPushButton*>("cmStop"), Qt::LeftButton);
         }},
        {"close", [](QWidget* w) { w->close(); }},
    };
    for (int i = 0; i < 300; ++i)
        writeFile(QStringLiteral("%1.pak").arg(i, 3, 10, QLatin1Char('0')), damaged());
    writeFile("rnr_bg/x.pak", damaged());
    writeFile("rnr_music/y.pak", damaged());
    for (const auto& [way, stop] : ways) {
        for (int delayMs : {0, 30, 90}) {
            SCOPED_TRACE(::testing::Message() << way << " after " << delayMs << " ms");
            window->show();
            int turns = 0;
            int stoppedAt = -1;
            boxes->onPending([&] {
                ++turns;
                QThread::msleep(1);
            });
            QTimer::singleShot(delayMs, window.get(), [&, stop = stop] {
                stoppedAt = turns;
                stop(window.get());
            });
            click(window.get(), "cmDetect");
            ASSERT_GE(stoppedAt, 1) << "the scan ended before the stop";
            // The stop came during the turn of file stoppedAt; two more turns for the other
            // folders' first files, which stay untested.
            EXPECT_EQ(entries().size(), stoppedAt - 1);
            EXPECT_EQ(turns, stoppedAt + 2);
            EXPECT_EQ(status(), kStopped);
            EXPECT_EQ(window->cursor().shape(), Qt::ArrowCursor);
        }
    }
}
