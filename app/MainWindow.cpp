#include "app/MainWindow.h"

#include "app/FormsModule.h"
#include "app/ProgramState.h"
#include "appinfo/CApp.h"
#include "config/CIniFile.h"
#include "config/ConfigUpgrade.h"
#include "platform/AppError.h"
#include "platform/RegistryStore.h"
#include "platform/widgets/WindowServices.h"
#include "resources/ProgramIcon.h"

#include <QCloseEvent>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScopedValueRollback>

namespace {

// The upgrade's questions, results and failures, owned by the main window.
class WindowPrompter : public UpgradePrompter {
public:
    explicit WindowPrompter(QWidget* owner) : m_owner(owner) {}
    bool ask(const QString& question) override {
        return windowServices().ask(m_owner, question, CApp::instance().Title());
    }
    void inform(const QString& result) override {
        windowServices().inform(m_owner, result, CApp::instance().Title());
    }
    void warn(const QString& failure) override {
        windowServices().warn(m_owner, failure, CApp::instance().Title());
    }

private:
    QWidget* m_owner;
};

void showModalFresh(FormKind kind, Variant variant, QWidget* owner) {
    // Loaded afresh at every opening; gone again once closed. It is its owner's child while
    // shown, so it is deleted here only if it is still there.
    QPointer<QWidget> window(createForm(kind, variant));
    windowServices().showModal(window, owner);
    delete window.data();
}

} // namespace

// Fixed layout: minimise and close, no maximise.
MainWindow::MainWindow(const MainFormDesc& desc)
    : QWidget(nullptr, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                           Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint),
      m_desc(desc) {
    setAttribute(Qt::WA_DeleteOnClose);
    setObjectName(QString::fromLatin1(desc.formName));
    setWindowIcon(r8ProgramIcon());
    FormBuilder form(this, desc.variant);
    form.setClientSize(desc.client.width, desc.client.height);
    form.setCaption(desc.caption);
    m_lbVer = form.label("lbVer", QStringLiteral("版本"), desc.lbVer);
    onClick(form.button(desc.cmDetectPak), [this] { runCommand(&MainWindow::cmDetectPak_Click); });
    onClick(form.button(desc.cmUpdate), [this] { runCommand(&MainWindow::cmUpdate_Click); });
    onClick(form.button(desc.cmUpgrade), [this] { runCommand(&MainWindow::cmUpgrade_Click); });
    onClick(form.button(desc.cmSwitch), [this] { runCommand(&MainWindow::cmSwitch_Click); });

    // Creation: caption, version label, then the variant is stored.
    m_lbVer->setText(
        form.present(QStringLiteral("版本 ") + CApp::instance().FileVer() + desc.versionSuffix));
    processIniFile().WriteIniKey(QStringLiteral("INFO"), QStringLiteral("UNICODE"),
                                 bUnicode() ? QStringLiteral("1") : QStringLiteral("0"));
}

// The check window, the update window and the questions are modal, but modality does not hold
// back a click that was already on its way: a button's accelerator clicks it by timer a moment
// after the key, so Alt+1 Alt+0 typed at once would switch variants, and destroy this window,
// from inside the check window that this window owns. Such a click is dropped, as is one that
// arrives after a switch closed the window.
void MainWindow::runCommand(void (MainWindow::*command)()) {
    if (m_commandRunning || !isVisible())
        return;
    const QScopedValueRollback running(m_commandRunning, true);
    (this->*command)();
}

// Deleting this window while a command's modal loop runs on it would pull the stack from under
// that loop; the modal order refuses the close while the command's window or box shows, and this
// covers the moments around it. The switch closes the window itself, as its last step.
void MainWindow::closeEvent(QCloseEvent* event) {
    if (m_commandRunning && !m_switchedAway) {
        event->ignore();
        return;
    }
    QWidget::closeEvent(event);
}

void MainWindow::cmDetectPak_Click() {
    showModalFresh(FormKind::DetectPak, m_desc.variant, this);
}

void MainWindow::cmUpdate_Click() {
    if (m_desc.registersFormsControls) {
        // A refused write ends the program.
        if (!RegistryStore::regWrite(
                QStringLiteral("HKCU\\Software\\Microsoft\\VBA\\Security\\LoadControlsInForms"), 1,
                QStringLiteral("REG_DWORD")))
            throw AppError(kErrPermissionDenied, QStringLiteral("无法写入注册表项"));
    }
    showModalFresh(FormKind::Update, m_desc.variant, this);
}

void MainWindow::cmUpgrade_Click() {
    WindowPrompter prompter(this);
    runConfigUpgrade(processIniFile(), prompter);
}

void MainWindow::cmSwitch_Click() {
    bUnicode() = m_desc.switchTo == Variant::Unicode;
    QWidget* other = nullptr;
    try {
        other = createForm(FormKind::Main, m_desc.switchTo);
        other->show();
    } catch (const AppError&) {
        bUnicode() = m_desc.variant == Variant::Unicode;
        if (m_desc.warnsWhenSwitchFails)
            windowServices().warn(this, QStringLiteral("加载失败，请注册 fm20.dll 以使用本功能。"),
                                  CApp::instance().Title());
        return;
    }
    m_switchedAway = true;
    close();
}
