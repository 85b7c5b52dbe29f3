#include "platform/widgets/ModalOrder.h"

#include <QApplication>
#include <QCloseEvent>
#include <QPointer>
#include <QTimer>
#include <QWidget>

namespace {

// A window's owners are its parents: a box or a modal window is made transient for its owner
// by being its child.
bool ownedBy(const QWidget* window, const QWidget* owner) {
    for (const QWidget* p = window->parentWidget(); p; p = p->parentWidget())
        if (p == owner)
            return true;
    return false;
}

// Qt's rule: an application-modal window blocks every window but itself and its own, a
// window-modal one blocks its owners.
bool blocks(const QWidget* modal, const QWidget* window) {
    if (modal == window || !modal->isVisible() || !modal->isModal() || ownedBy(window, modal))
        return false;
    return modal->windowModality() == Qt::ApplicationModal || ownedBy(modal, window);
}

QWidget* firstBlocking(const QWidget* window) {
    for (QWidget* modal : QApplication::topLevelWidgets())
        if (blocks(modal, window))
            return modal;
    return nullptr;
}

// Activation requests reach a Wayland compositor asynchronously, so the owner's can arrive
// after its modal window was mapped or re-activated (a box closing hands the focus back to its
// owner just as the next box opens). Once things have settled, a blocked window that is still
// the active one hands the focus on again.
constexpr int kSettleMs = 300;

void activateModalOfActiveWindow() {
    QWidget* active = QApplication::activeWindow();
    QWidget* modal = active ? blockingModal(active) : nullptr;
    if (modal && modal->isVisible()) {
        modal->raise();
        modal->activateWindow();
    }
}

class ModalOrder : public QObject {
protected:
    bool eventFilter(QObject* receiver, QEvent* event) override {
        const QEvent::Type type = event->type();
        if ((type != QEvent::Close && type != QEvent::WindowActivate && type != QEvent::Show) ||
            !receiver->isWidgetType())
            return false;
        auto* window = static_cast<QWidget*>(receiver);
        if (!window->isWindow())
            return false;
        if (type == QEvent::Show) {
            if (window->isModal())
                QTimer::singleShot(kSettleMs, qApp, activateModalOfActiveWindow);
            return false;
        }
        QWidget* modal = blockingModal(window);
        if (!modal)
            return false;
        // Later, not from inside the window system's own activation.
        QTimer::singleShot(0, modal, [guard = QPointer<QWidget>(modal)] {
            if (guard && guard->isVisible()) {
                guard->raise();
                guard->activateWindow();
            }
        });
        if (type != QEvent::Close) {
            QTimer::singleShot(kSettleMs, qApp, activateModalOfActiveWindow);
            return false;
        }
        event->ignore();
        return true;
    }
};

} // namespace

QWidget* blockingModal(QWidget* window) {
    QWidget* modal = firstBlocking(window);
    // The modal window may itself wait for one of its own (the check window for a box); a
    // handful of steps covers any chain the program makes.
    for (int depth = 0; modal && depth < 16; ++depth) {
        QWidget* next = firstBlocking(modal);
        if (!next || next == window)
            break;
        modal = next;
    }
    return modal;
}

void installModalOrder() {
    const QString name = QStringLiteral("r8ModalOrder");
    if (qApp->findChild<QObject*>(name, Qt::FindDirectChildrenOnly))
        return;
    auto* filter = new ModalOrder;
    filter->setObjectName(name);
    filter->setParent(qApp);
    qApp->installEventFilter(filter);
}
