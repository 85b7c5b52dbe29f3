#pragma once

#include <QString>

class QWidget;

// Message boxes, modal windows, pending messages, beep and the busy pointer. Windows never
// call QMessageBox directly: they go through the one service, which tests replace by a
// scripted one.
enum class BoxStyle { Question, Information, Warning };
enum class BoxAnswer { Yes, No, Ok };

class WindowServices {
public:
    virtual ~WindowServices() = default;

    // Shows text as plain text; owner may be null.
    virtual BoxAnswer messageBox(QWidget* owner, const QString& text, const QString& caption,
                                 BoxStyle style) = 0;
    // Shows window modally and returns when it has closed. The window is not deleted.
    virtual void showModal(QWidget* window) = 0;
    virtual void processPendingMessages();
    virtual void beep();
    virtual void setBusyPointer(QWidget* window, bool busy);

    bool ask(QWidget* owner, const QString& text, const QString& caption) {
        return messageBox(owner, text, caption, BoxStyle::Question) == BoxAnswer::Yes;
    }
    void inform(QWidget* owner, const QString& text, const QString& caption) {
        messageBox(owner, text, caption, BoxStyle::Information);
    }
    void warn(QWidget* owner, const QString& text, const QString& caption) {
        messageBox(owner, text, caption, BoxStyle::Warning);
    }
};

// The services of the running program: QMessageBox, a local event loop for modal windows.
class QtWindowServices : public WindowServices {
public:
    BoxAnswer messageBox(QWidget* owner, const QString& text, const QString& caption,
                         BoxStyle style) override;
    void showModal(QWidget* window) override;
};

// The process-wide services; the real ones unless a test installed others.
WindowServices& windowServices();
// Installs services (not owned); null restores the real ones.
void setWindowServices(WindowServices* services);
