#pragma once

#include "platform/widgets/FormBuilder.h"

#include <QWidget>

class QLabel;

// Everything that distinguishes fmMain from frmMain.
// Buttons are listed in tab order.
struct MainFormDesc {
    const char* formName;
    Variant variant;
    QString caption;
    ClientSize client;
    Twips lbVer;
    QString versionSuffix; // after "版本 " and the file version
    ButtonDesc cmDetectPak;
    ButtonDesc cmUpdate;
    ButtonDesc cmUpgrade;
    ButtonDesc cmSwitch;
    Variant switchTo;
    // cmUpdate first lets the forms host the socket control (a per-user registry value).
    bool registersFormsControls;
    // cmSwitch tells the user when the other variant's windows cannot be loaded.
    bool warnsWhenSwitchFails;
};

const MainFormDesc& frmMainDesc();
const MainFormDesc& fmMainDesc();

// The main window of either variant. Creation stores the variant in "INFO"/"UNICODE".
class MainWindow : public QWidget {
    Q_OBJECT
public:
    explicit MainWindow(const MainFormDesc& desc);

    Variant variant() const { return m_desc.variant; }

    void cmDetectPak_Click();
    void cmUpdate_Click();
    void cmUpgrade_Click();
    void cmSwitch_Click();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    // Runs a button's command unless another one is still running or the window has gone.
    void runCommand(void (MainWindow::*command)());

    const MainFormDesc& m_desc;
    QLabel* m_lbVer = nullptr;
    bool m_commandRunning = false;
    bool m_switchedAway = false;
};
