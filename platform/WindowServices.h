#pragma once

#include <QString>

class QWidget;

// Message boxes, modal windows, pending messages, beep and the busy pointer. Windows never
// call QMessageBox directly: they go through the one service, which tests replace by a
// scripted one.
// RequiredQuestion is a question that only Yes or No answers: Escape and the window manager's
// close do nothing. Other questions count a dismissal as No.
enum class BoxStyle { Question, RequiredQuestion, Information, Warning };
enum class BoxAnswer { Yes, No, Ok };

class WindowServices {
public:
    virtual ~WindowServices() = default;

    // Shows text as plain text; owner may be null.
    virtual BoxAnswer messageBox(QWidget* owner, const QString& text, const QString& caption,
                                 BoxStyle style) = 0;
    // Shows window modally over owner (may be null) and returns when it has closed; being
    // minimised is no close. The window is not deleted.
    virtual void showModal(QWidget* window, QWidget* owner) = 0;
    virtual void processPendingMessages();
    virtual void beep();
    virtual void setBusyPointer(QWidget* window, bool busy);

    bool ask(QWidget* owner, const QString& text, const QString& caption) {
        return messageBox(owner, text, caption, BoxStyle::Question) == BoxAnswer::Yes;
    }
    bool askRequired(QWidget* owner, const QString& text, const QString& caption) {
        return messageBox(owner, text, caption, BoxStyle::RequiredQuestion) == BoxAnswer::Yes;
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
    void showModal(QWidget* window, QWidget* owner) override;
};

// The process-wide services; the real ones unless a test installed others.
WindowServices& windowServices();
// Installs services (not owned); null restores the real ones.
void setWindowServices(WindowServices* services);
