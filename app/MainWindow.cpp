#include "app/MainWindow.h"

#include "app/FormsModule.h"
#include "app/modMain.h"
#include "appinfo/CApp.h"
#include "config/CIniFile.h"
#include "config/ConfigUpgrade.h"
#include "platform/AppError.h"
#include "platform/RegistryStore.h"
#include "platform/WindowServices.h"
#include "resources/ProgramIcon.h"

#include <QLabel>
#include <QPushButton>

#include <memory>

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

void showModalFresh(FormKind kind, Variant variant) {
    // Loaded afresh at every opening; gone again once closed.
    std::unique_ptr<QWidget> window(createForm(kind, variant));
    windowServices().showModal(window.get());
}

} // namespace

MainWindow::MainWindow(const MainFormDesc& desc) : m_desc(desc) {
    setAttribute(Qt::WA_DeleteOnClose);
    setObjectName(desc.variant == Variant::Unicode ? QStringLiteral("fmMain")
                                                   : QStringLiteral("frmMain"));
    setWindowIcon(r8ProgramIcon());
    FormBuilder form(this, desc.variant);
    form.setClientSize(desc.clientWidth, desc.clientHeight);
    form.setCaption(desc.caption);
    m_lbVer = form.label("lbVer", QStringLiteral("版本"), desc.lbVer);
    using Handler = void (MainWindow::*)();
    const Handler handlers[4] = {&MainWindow::cmDetectPak_Click, &MainWindow::cmUpdate_Click,
                                 &MainWindow::cmUpgrade_Click, &MainWindow::cmSwitch_Click};
    for (int i = 0; i < 4; ++i) {
        QPushButton* button = form.button(desc.buttons[i]);
        Handler handler = handlers[i];
        onClick(button, [this, handler] { (this->*handler)(); });
    }

    // Creation: caption, version label, then the variant is stored.
    m_lbVer->setText(
        form.present(QStringLiteral("版本 ") + CApp::instance().FileVer() + desc.versionSuffix));
    processIniFile().WriteIniKey(QStringLiteral("INFO"), QStringLiteral("UNICODE"),
                                 bUnicode() ? QStringLiteral("1") : QStringLiteral("0"));
}

void MainWindow::cmDetectPak_Click() {
    showModalFresh(FormKind::DetectPak, m_desc.variant);
}

void MainWindow::cmUpdate_Click() {
    if (m_desc.variant == Variant::Unicode) {
        // Lets the forms host the socket control; a refused write ends the program.
        if (!RegistryStore::regWrite(
                QStringLiteral("HKCU\\Software\\Microsoft\\VBA\\Security\\LoadControlsInForms"), 1,
                QStringLiteral("REG_DWORD")))
            throw AppError(kErrPermissionDenied, QStringLiteral("无法写入注册表项"));
    }
    showModalFresh(FormKind::Update, m_desc.variant);
}

void MainWindow::cmUpgrade_Click() {
    WindowPrompter prompter(this);
    runConfigUpgrade(processIniFile(), prompter);
}

void MainWindow::cmSwitch_Click() {
    bool current = m_desc.variant == Variant::Unicode;
    bUnicode() = !current;
    QWidget* other = nullptr;
    try {
        other = createForm(FormKind::Main, current ? Variant::Ansi : Variant::Unicode);
        other->show();
    } catch (const AppError&) {
        bUnicode() = current;
        if (m_desc.variant == Variant::Ansi)
            windowServices().warn(this, QStringLiteral("加载失败，请注册 fm20.dll 以使用本功能。"),
                                  CApp::instance().Title());
        return;
    }
    close();
}
