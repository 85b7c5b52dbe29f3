#include "datacheck/ui/DetectPakWindow.h"

#include "appinfo/CApp.h"
#include "datacheck/CheckReport.h"
#include "platform/Rnd.h"
#include "platform/WindowServices.h"
#include "resources/ProgramIcon.h"

#include <QCloseEvent>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>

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

    onClick(m_cmDetect, [this] { cmDetect_Click(); });
    onClick(m_cmStop, [this] { cmStop_Click(); });
    onClick(m_cmSave, [this] { cmSave_Click(); });
}

void DetectPakWindow::cmDetect_Click() {
    m_stopFlag = 0;
    m_list->clear();
    m_cmDetect->setEnabled(false);
    m_cmStop->setEnabled(true);
    m_cmSave->setEnabled(false);

    DetectAllFolders(CApp::instance().Path(), *this);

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

void DetectPakWindow::setStatus(const QString& text) {
    m_lbStatus->setText(m_form.present(text));
}

void DetectPakWindow::appendEntry(const QString& entry) {
    auto* item = new QListWidgetItem(m_form.present(entry), m_list);
    // The Song face draws "_" below its own descent; a row of the font's height would hide it.
    item->setSizeHint(QSize(0, m_list->fontMetrics().height() + 4));
}

void DetectPakWindow::processPendingMessages() {
    windowServices().processPendingMessages();
}

void DetectPakWindow::setBusyPointer(bool busy) {
    windowServices().setBusyPointer(this, busy);
}
