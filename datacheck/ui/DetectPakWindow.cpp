#include "datacheck/ui/DetectPakWindow.h"

#include "appinfo/CApp.h"
#include "datacheck/CheckReport.h"
#include "platform/Rnd.h"
#include "platform/widgets/WindowServices.h"
#include "resources/ProgramIcon.h"

#include <QCloseEvent>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>

#include <algorithm>
#include <cmath>

DetectPakWindow::DetectPakWindow(const DetectPakFormDesc& desc)
    : QWidget(nullptr, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                           Qt::MSWindowsFixedSizeDialogHint),
      m_desc(desc), m_form(this, desc.variant) {
    setObjectName(QString::fromLatin1(desc.formName));
    setWindowIcon(r8ProgramIcon());
    m_form.setClientSize(desc.client.width, desc.client.height);
    m_form.setCaption(desc.caption);
    m_form.label(desc.labelName, QStringLiteral("以下PAK文件已损坏:"), desc.label);
    // Creation order is the focus order: List1, cmDetect, cmStop, cmSave.
    m_list = m_form.list("List1", desc.list);
    m_cmDetect = m_form.button(desc.cmDetect);
    m_cmStop = m_form.button(desc.cmStop);
    m_cmSave = m_form.button(desc.cmSave);
    m_lbStatus = m_form.label("lbStatus", QString(), desc.lbStatus);
    m_cmStop->setEnabled(desc.stopInitiallyEnabled);
    // Until this window's first scan ends there is no result to save.
    m_cmSave->setEnabled(false);

    onClick(m_cmDetect, [this] { cmDetect_Click(); });
    onClick(m_cmStop, [this] { cmStop_Click(); });
    onClick(m_cmSave, [this] { cmSave_Click(); });

    m_refresh.setTimerType(Qt::PreciseTimer);
    connect(&m_refresh, &QTimer::timeout, this, &DetectPakWindow::refreshScanDisplay);
}

namespace {

// One refresh per frame of the window's screen, between 30 and 120 a second.
int refreshInterval(const QWidget* window) {
    const QScreen* screen = window->screen();
    const qreal rate = screen ? screen->refreshRate() : 60.0;
    return int(std::lround(1000.0 / std::clamp<qreal>(rate, 30.0, 120.0)));
}

} // namespace

void DetectPakWindow::cmDetect_Click() {
    m_stopFlag = 0;
    m_list->clear();
    m_cmDetect->setEnabled(false);
    m_cmStop->setEnabled(true);
    m_cmSave->setEnabled(false);

    m_progressChanged = false;
    m_newEntries.clear();
    m_refresh.start(refreshInterval(this));
    DetectAllFolders(CApp::instance().Path(), *this);
    m_refresh.stop();
    // The closing status below replaces whatever progress line is still waiting.
    m_progressChanged = false;
    refreshScanDisplay();

    // A window closed during the scan shows nothing more; the object itself is still alive.
    if (!m_closed)
        windowServices().beep();
    m_lbStatus->setText(m_form.present(m_stopFlag != 0 ? QStringLiteral("检测被中断")
                                                       : QStringLiteral("检测完毕")));
    m_cmDetect->setEnabled(true);
    m_cmStop->setEnabled(false);
    m_cmSave->setEnabled(true);
}

void DetectPakWindow::cmStop_Click() {
    m_stopFlag = 1;
}

void DetectPakWindow::cmSave_Click() {
    QStringList entries;
    entries.reserve(m_list->count());
    for (int i = 0; i < m_list->count(); ++i)
        entries << m_list->item(i)->text();
    ReportResult result =
        writeCheckReport(CApp::instance().Path(), entries, m_stopFlag != 0, [] { return Rnd(); });
    m_lbStatus->setText(m_form.present(result.ok ? reportSavedStatus(result.fileName)
                                                 : reportFailedStatus(result.error)));
}

void DetectPakWindow::closeEvent(QCloseEvent* event) {
    m_stopFlag = 1;
    m_closed = true;
    event->accept();
}

void DetectPakWindow::setProgress(const ScanProgress& progress) {
    // What its text needs, nothing more: this runs for every file, the text once a frame.
    m_progress.counter = progress.counter;
    m_progress.total = progress.total;
    m_progress.name = progress.name;
    m_progressChanged = true;
}

void DetectPakWindow::appendEntry(const ScanEntry& entry) {
    m_newEntries << entry.line;
}

void DetectPakWindow::refreshScanDisplay() {
    if (m_progressChanged) {
        m_lbStatus->setText(m_form.present(scanProgressText(m_progress)));
        m_progressChanged = false;
    }
    for (const QString& entry : std::as_const(m_newEntries))
        addListEntry(entry);
    m_newEntries.clear();
}

void DetectPakWindow::addListEntry(const QString& entry) {
    const QString text = m_form.present(entry);
    // Set up before it joins the list: every change to an item in a list tells the view.
    auto* item = new QListWidgetItem(text);
    // The row is as wide as its text, so a long name gets the list a horizontal scroll bar
    // instead of hiding its verdict; the tooltip shows it whole as well.
    const int margin = m_list->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, m_list);
    const int width = m_list->fontMetrics().horizontalAdvance(text) + 2 * (margin + 1);
    // Measured against the list's frame less a vertical scroll bar, which holds before the
    // window is first shown as well.
    if (width > m_list->contentsRect().width() - m_list->verticalScrollBar()->sizeHint().width())
        item->setToolTip(text);
    // The Song face draws "_" below its own descent; a row of the font's height would hide it.
    item->setSizeHint(QSize(width, m_list->fontMetrics().height() + 4));
    m_list->addItem(item);
}

void DetectPakWindow::processPendingMessages() {
    windowServices().processPendingMessages();
}

void DetectPakWindow::setBusyPointer(bool busy) {
    windowServices().setBusyPointer(this, busy);
}
