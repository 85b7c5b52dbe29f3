#pragma once

#include "datacheck/PakScan.h"
#include "platform/FormBuilder.h"

#include <QWidget>

class QLabel;
class QListWidget;
class QPushButton;

// Everything that distinguishes fmDetectPak from frmDetectPak.
struct DetectPakFormDesc {
    Variant variant;
    QString caption;
    int clientWidth;
    int clientHeight;
    const char* labelName; // Label2 in frmDetectPak, Label1 in fmDetectPak
    Twips label;
    Twips list;
    ButtonDesc buttons[3]; // cmDetect, cmStop, cmSave
    Twips status;
    bool stopInitiallyEnabled;
};

const DetectPakFormDesc& frmDetectPakDesc();

// The check window of either variant: scans the three folders and saves the report.
class DetectPakWindow : public QWidget, private ScanHost {
    Q_OBJECT
public:
    explicit DetectPakWindow(const DetectPakFormDesc& desc);

    void cmDetect_Click();
    void cmStop_Click();
    void cmSave_Click();

    int StopFlag() const { return m_stopFlag; }

protected:
    // Set in both variants: a scan running in a closed window stops at its next check.
    void closeEvent(QCloseEvent* event) override;

private:
    void setStatus(const QString& text) override;
    void appendEntry(const QString& entry) override;
    void processPendingMessages() override;
    bool isStopRequested() const override { return m_stopFlag != 0; }
    void setBusyPointer(bool busy) override;

    const DetectPakFormDesc& m_desc;
    FormBuilder m_form;
    QListWidget* m_list = nullptr;
    QPushButton* m_cmDetect = nullptr;
    QPushButton* m_cmStop = nullptr;
    QPushButton* m_cmSave = nullptr;
    QLabel* m_lbStatus = nullptr;
    qint16 m_stopFlag = 0;
    bool m_closed = false;
};
