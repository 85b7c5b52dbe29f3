#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

class QWidget;

// Message boxes, modal windows, pending messages, beep and the busy pointer. Windows never
// call QMessageBox directly: they go through the one service, which tests replace by a
// scripted one.
// RequiredQuestion is a question that only Yes or No answers: Escape and the window manager's
// close do nothing; it offers no close button either. Other questions count a dismissal as No;
// CautiousQuestion starts on No, for a question whose Yes goes against the usual advice.
enum class BoxStyle { Question, RequiredQuestion, CautiousQuestion, Information, Warning };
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
    // Asks for a folder in a chooser that shows files and hidden entries, opened at start.
    // accept is asked about each folder the user picks, with the chooser as owner for its own
    // boxes; when it says no, the chooser stays open where it was. Empty when cancelled.
    using FolderCheck = std::function<bool(QWidget* chooser, const QByteArray& folder)>;
    virtual QByteArray chooseFolder(const QString& caption, const QByteArray& start,
                                    const FolderCheck& accept);
    virtual void processPendingMessages();
    virtual void beep();
    virtual void setBusyPointer(QWidget* window, bool busy);

    bool ask(QWidget* owner, const QString& text, const QString& caption) {
        return messageBox(owner, text, caption, BoxStyle::Question) == BoxAnswer::Yes;
    }
    bool askCautious(QWidget* owner, const QString& text, const QString& caption) {
        return messageBox(owner, text, caption, BoxStyle::CautiousQuestion) == BoxAnswer::Yes;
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
    QByteArray chooseFolder(const QString& caption, const QByteArray& start,
                            const FolderCheck& accept) override;
};

// Moves a window that is about to be shown so that its middle is over its owner's middle, or
// the screen's without an owner, and all of it stays on that screen. Window managers differ in
// where they put a window that asks for no place (mutter: the top-left corner).
void placeOver(QWidget* window, QWidget* owner);

// The process-wide services; the real ones unless a test installed others.
WindowServices& windowServices();
// Installs services (not owned); null restores the real ones.
void setWindowServices(WindowServices* services);
