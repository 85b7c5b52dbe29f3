#pragma once

#include "datacheck/PakScan.h"
#include "platform/widgets/FormBuilder.h"

#include <QStringList>
#include <QTimer>
#include <QWidget>

class QLabel;
class QListWidget;
class QPushButton;

// Everything that distinguishes fmDetectPak from frmDetectPak. Controls are listed in creation
// order, which is the focus order: the label, List1, cmDetect, cmStop, cmSave, lbStatus.
struct DetectPakFormDesc {
    const char* formName;
    Variant variant;
    QString caption;
    ClientSize client;
    const char* labelName;
    Twips label;
    Twips list;
    ButtonDesc cmDetect;
    ButtonDesc cmStop;
    ButtonDesc cmSave;
    Twips lbStatus;
    bool stopInitiallyEnabled;
};

const DetectPakFormDesc& frmDetectPakDesc();
const DetectPakFormDesc& fmDetectPakDesc();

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
    void setProgress(const ScanProgress& progress) override;
    void appendEntry(const ScanEntry& entry) override;
    void processPendingMessages() override;
    bool isStopRequested() const override { return m_stopFlag != 0; }
    void setBusyPointer(bool busy) override;
    // Shows the latest progress line and the entries found since the last refresh.
    void refreshScanDisplay();
    void addListEntry(const QString& entry);

    const DetectPakFormDesc& m_desc;
    FormBuilder m_form;
    QListWidget* m_list = nullptr;
    QPushButton* m_cmDetect = nullptr;
    QPushButton* m_cmStop = nullptr;
    QPushButton* m_cmSave = nullptr;
    QLabel* m_lbStatus = nullptr;
    qint16 m_stopFlag = 0;
    bool m_closed = false;
    // A scan reaches files far faster than a screen refreshes: its progress line and entries
    // wait here for the next refresh instead of being painted file by file.
    QTimer m_refresh;
    ScanProgress m_progress; // its text is made when it is painted
    bool m_progressChanged = false;
    QStringList m_newEntries;
};
