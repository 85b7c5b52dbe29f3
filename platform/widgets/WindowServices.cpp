#include "platform/widgets/WindowServices.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPointer>
#include <QScreen>
#include <QShowEvent>
#include <QWidget>

#include <algorithm>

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

// A message box that only its buttons answer when it may not be dismissed. It places itself
// over its owner once its size is final: the box lays itself out anew when it is shown.
class MessageBox : public QMessageBox {
public:
    MessageBox(QWidget* owner, bool dismissable)
        : QMessageBox(owner), m_owner(owner), m_dismissable(dismissable) {}

protected:
    void showEvent(QShowEvent* event) override {
        QMessageBox::showEvent(event);
        // Still before the window system maps it.
        placeOver(this, m_owner);
    }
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
    QWidget* m_owner;
    bool m_dismissable;
};

// A folder dialog that asks before it accepts a folder, and stays open when the answer is no.
class FolderDialog : public QFileDialog {
public:
    FolderDialog(const QString& caption, const QString& start,
                 const WindowServices::FolderCheck& check)
        : QFileDialog(nullptr, caption, start), m_check(check) {}

    void showEvent(QShowEvent* event) override {
        QFileDialog::showEvent(event);
        placeOver(this, nullptr);
    }
    void accept() override {
        const QStringList files = selectedFiles();
        if (files.size() == 1) {
            const QFileInfo info(files.first());
            if (info.isDir() && !m_check(this, QFile::encodeName(info.absoluteFilePath())))
                return;
        }
        QFileDialog::accept();
    }

private:
    const WindowServices::FolderCheck& m_check;
};

} // namespace

void placeOver(QWidget* window, QWidget* owner) {
    if (owner)
        owner = owner->window();
    QScreen* screen = owner ? owner->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QSize size = window->size();
    // The frame is not known before the window is shown: the owner's, or another window's, is
    // the best guess; before any window has one, a usual title bar and border.
    QMargins frame(4, 28, 4, 4);
    const QWidget* framed = owner && owner->isVisible() ? owner : nullptr;
    for (QWidget* other : QApplication::topLevelWidgets())
        if (!framed && other != window && other->isVisible())
            framed = other;
    if (framed) {
        const QRect outer = framed->frameGeometry(), inner = framed->geometry();
        if (outer != inner)
            frame = QMargins(inner.left() - outer.left(), inner.top() - outer.top(),
                             outer.right() - inner.right(), outer.bottom() - inner.bottom());
    }
    const QPoint centre = owner && owner->isVisible() ? owner->geometry().center()
                                                      : screen->availableGeometry().center();
    QRect outer(
        QPoint(centre.x() - size.width() / 2 - frame.left(),
               centre.y() - size.height() / 2 - frame.top()),
        size.grownBy(QMargins(0, 0, frame.left() + frame.right(), frame.top() + frame.bottom())));
    const QRect area = screen->availableGeometry();
    outer.moveRight(std::min(outer.right(), area.right()));
    outer.moveBottom(std::min(outer.bottom(), area.bottom()));
    outer.moveLeft(std::max(outer.left(), area.left()));
    outer.moveTop(std::max(outer.top(), area.top()));
    // The client area's place, which Qt hands on as such (static gravity): a frame position
    // would be taken for the client's by a window whose frame Qt does not know yet.
    window->setGeometry(QRect(outer.topLeft() + QPoint(frame.left(), frame.top()), size));
}

QByteArray WindowServices::chooseFolder(const QString&, const QByteArray&, const FolderCheck&) {
    return {};
}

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
    const bool required = style == BoxStyle::RequiredQuestion;
    // On the heap: should its owner go while the box waits, the box goes with it and exec()
    // returns, where a box on this stack would be deleted twice.
    QPointer<MessageBox> box = new MessageBox(owner, !required);
    // A question that must be answered offers no close button and no close in its window menu.
    if (required)
        box->setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    box->setTextFormat(Qt::PlainText);
    box->setWindowTitle(caption);
    box->setText(text);
    switch (style) {
    case BoxStyle::Question:
    case BoxStyle::RequiredQuestion:
        box->setIcon(QMessageBox::Question);
        box->setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        box->setDefaultButton(QMessageBox::Yes);
        break;
    case BoxStyle::CautiousQuestion:
        box->setIcon(QMessageBox::Question);
        box->setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        box->setDefaultButton(QMessageBox::No);
        break;
    case BoxStyle::Information:
        box->setIcon(QMessageBox::Information);
        box->setStandardButtons(QMessageBox::Ok);
        break;
    case BoxStyle::Warning:
        box->setIcon(QMessageBox::Warning);
        box->setStandardButtons(QMessageBox::Ok);
        break;
    }
    const int result = box->exec();
    delete box.data();
    if (style == BoxStyle::Question || style == BoxStyle::RequiredQuestion ||
        style == BoxStyle::CautiousQuestion)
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
    placeOver(window, owner);
    QEventLoop loop;
    CloseWatcher watcher(window, &loop);
    QObject::connect(window, &QObject::destroyed, &loop, &QEventLoop::quit);
    window->show();
    loop.exec(QEventLoop::DialogExec);
    if (guard)
        window->removeEventFilter(&watcher);
}

QByteArray QtWindowServices::chooseFolder(const QString& caption, const QByteArray& start,
                                          const FolderCheck& accept) {
    FolderDialog dialog(caption, QFile::decodeName(start), accept);
    // A folder is chosen, but its files show what it holds; Wine prefixes are hidden folders.
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setFilter(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return QFile::encodeName(dialog.selectedFiles().first());
}

WindowServices& windowServices() {
    static QtWindowServices real;
    return g_installed ? *g_installed : real;
}

void setWindowServices(WindowServices* services) {
    g_installed = services;
}
