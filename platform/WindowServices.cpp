#include "platform/WindowServices.h"

#include <QApplication>
#include <QEventLoop>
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
    // A close that the window accepts hides it; an ignored close does not.
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Hide)
            m_loop->quit();
        return false;
    }

private:
    QEventLoop* m_loop;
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
    QMessageBox box(owner);
    box.setTextFormat(Qt::PlainText);
    box.setWindowTitle(caption);
    box.setText(text);
    switch (style) {
    case BoxStyle::Question:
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
    if (style == BoxStyle::Question)
        return result == QMessageBox::Yes ? BoxAnswer::Yes : BoxAnswer::No;
    return BoxAnswer::Ok;
}

void QtWindowServices::showModal(QWidget* window) {
    QPointer<QWidget> guard(window);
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
