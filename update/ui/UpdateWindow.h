/*
 * Declares the description that sets the two window variants apart, and the window that owns one
 * UpdateCheck. The window implements UpdateView privately, so it alone can hand itself to the
 * check.
 */
#pragma once

#include "platform/widgets/FormBuilder.h"
#include "update/UpdateCheck.h"

#include <QWidget>

class QPlainTextEdit;
class QPushButton;

// Everything that distinguishes fmUpdate from frmUpdate.
struct UpdateFormDesc {
    const char* formName;
    Variant variant;
    QString caption;
    ClientSize client;
    ButtonDesc cmDetect;
    Twips txInfo;
};

const UpdateFormDesc& frmUpdateDesc();
const UpdateFormDesc& fmUpdateDesc();

// The update window of either variant: one check per press of cmDetect.
class UpdateWindow : public QWidget, private UpdateView {
    Q_OBJECT
public:
    explicit UpdateWindow(const UpdateFormDesc& desc);
    ~UpdateWindow() override;

    void cmDetect_Click();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void setInfoText(const QString& text) override;
    void informNewNotice() override;

    // Only a reference is kept, so the description must outlive the window; the two description
    // functions return static objects.
    const UpdateFormDesc& m_desc;
    FormBuilder m_form;
    QPushButton* m_cmDetect = nullptr;
    QPlainTextEdit* m_txInfo = nullptr;
    // Declared last, so it is destroyed before m_form and the widget pointers.
    UpdateCheck m_check;
};
