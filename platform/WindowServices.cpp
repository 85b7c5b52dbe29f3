#include "platform/WindowServices.h"

#include <QApplication>
#include <QCloseEvent>
#include <QEventLoop>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPointer>
#include <QWidget>

namespace {

WindowServices* g_installed = nullptr;

// Closing or destroying the window ends the modal loop.
class CloseWatcher : public QObject {
public:
    CloseWatcher(QWidget* window, QEventLoop* loop) : m_loop(loop) {
        window->installEventFilter(this);
    }

protected:
    // A close that the window accepts hides it; an ignored close does not. Minimising sends a
    // spontaneous hide (from the window system) and must leave the window and its work alone.
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Hide && !event->spontaneous())
            m_loop->quit();
        return false;
    }

private:
    QEventLoop* m_loop;
};

// A message box that only its buttons answer when it may not be dismissed.
class MessageBox : public QMessageBox {
public:
    MessageBox(QWidget* owner, bool dismissable) : QMessageBox(owner), m_dismissable(dismissable) {}

protected:
    void closeEvent(QCloseEvent* event) override {
        if (m_dismissable)
            QMessageBox::closeEvent(event);
        else
            event->ignore();
    }
    void keyPressEvent(QKeyEvent* event) override {
        if (!m_dismissable && event->matches(QKeySequence::Cancel))
            return;
        QMessageBox::keyPressEvent(event);
    }

private:
    bool m_dismissable;
};

} // namespace

void WindowServices::processPendingMessages() {
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void WindowServices::beep() {
    QApplication::beep();
}

void WindowServices::setBusyPointer(QWidget* window, bool busy) {
    if (!window)
        return;
    if (busy)
        window->setCursor(Qt::WaitCursor);
    else
        window->unsetCursor();
}

BoxAnswer QtWindowServices::messageBox(QWidget* owner, const QString& text, const QString& caption,
                                       BoxStyle style) {
    // With an owner the box is transient for it and centred over it; without, centred on the
    // screen.
    MessageBox box(owner, style != BoxStyle::RequiredQuestion);
    box.setTextFormat(Qt::PlainText);
    box.setWindowTitle(caption);
    box.setText(text);
    switch (style) {
    case BoxStyle::Question:
    case BoxStyle::RequiredQuestion:
        box.setIcon(QMessageBox::Question);
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        box.setDefaultButton(QMessageBox::Yes);
        break;
    case BoxStyle::Information:
        box.setIcon(QMessageBox::Information);
        box.setStandardButtons(QMessageBox::Ok);
        break;
    case BoxStyle::Warning:
        box.setIcon(QMessageBox::Warning);
        box.setStandardButtons(QMessageBox::Ok);
        break;
    }
    int result = box.exec();
    if (style == BoxStyle::Question || style == BoxStyle::RequiredQuestion)
        return result == QMessageBox::Yes ? BoxAnswer::Yes : BoxAnswer::No;
    return BoxAnswer::Ok;
}

void QtWindowServices::showModal(QWidget* window, QWidget* owner) {
    QPointer<QWidget> guard(window);
    // Transient for its owner: the window manager keeps it above the owner, minimises them
    // together and gives the owner the focus back when it closes.
    if (owner)
        window->setParent(owner, window->windowFlags());
    window->setWindowModality(Qt::ApplicationModal);
    QEventLoop loop;
    CloseWatcher watcher(window, &loop);
    QObject::connect(window, &QObject::destroyed, &loop, &QEventLoop::quit);
    window->show();
    loop.exec(QEventLoop::DialogExec);
    if (guard)
        window->removeEventFilter(&watcher);
}

WindowServices& windowServices() {
    static QtWindowServices real;
    return g_installed ? *g_installed : real;
}

void setWindowServices(WindowServices* services) {
    g_installed = services;
}
