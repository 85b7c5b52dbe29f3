#pragma once

#include "platform/FormBuilder.h"

#include <QWidget>

class QLabel;

// Everything that distinguishes fmMain from frmMain.
struct MainFormDesc {
    Variant variant;
    QString caption;
    int clientWidth;
    int clientHeight;
    QString versionSuffix;
    Twips lbVer;
    ButtonDesc buttons[4]; // cmDetectPak, cmUpdate, cmUpgrade, cmSwitch, in tab order
};

const MainFormDesc& frmMainDesc();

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

private:
    const MainFormDesc& m_desc;
    QLabel* m_lbVer = nullptr;
};
