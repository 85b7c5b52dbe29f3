/*
 * Builds either update window from its description through FormBuilder, and sends each cmDetect
 * press to the window's UpdateCheck. The window serves as that check's UpdateView: the check calls
 * setInfoText and informNewNotice back on it. Closing the window aborts a running check.
 */
#include "update/ui/UpdateWindow.h"

#include "appinfo/CApp.h"
#include "platform/widgets/WindowServices.h"
#include "resources/ProgramIcon.h"

#include <QCloseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextCursor>

UpdateWindow::UpdateWindow(const UpdateFormDesc& desc)
    : QWidget(nullptr, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                           Qt::MSWindowsFixedSizeDialogHint),
      m_desc(desc), m_form(this, desc.variant), m_check(CApp::instance().Path()) {
    setObjectName(QString::fromLatin1(desc.formName));
    setWindowIcon(r8ProgramIcon());
    m_form.setClientSize(desc.client.width, desc.client.height);
    m_form.setCaption(desc.caption);
    m_cmDetect = m_form.button(desc.cmDetect);
    m_txInfo = m_form.textBox("txInfo", desc.txInfo);
    onClick(m_cmDetect, [this] { cmDetect_Click(); });
}

UpdateWindow::~UpdateWindow() = default;

void UpdateWindow::cmDetect_Click() {
    // The window passes itself as the view; only it can do so, since it inherits UpdateView
    // privately.
    m_check.cmDetect_Click(*this);
}

void UpdateWindow::closeEvent(QCloseEvent* event) {
    // A running check ends at once and touches this window no more.
    if (m_check.isRunning())
        m_check.abort();
    event->accept();
}

void UpdateWindow::setInfoText(const QString& text) {
    m_txInfo->setPlainText(m_form.present(text));
    // The cursor is put back at position 0 so a replaced text is shown from its start.
    QTextCursor cursor = m_txInfo->textCursor();
    cursor.setPosition(0);
    m_txInfo->setTextCursor(cursor);
}

void UpdateWindow::informNewNotice() {
    windowServices().inform(this, QStringLiteral("您有新的更新消息!"), CApp::instance().Title());
}
