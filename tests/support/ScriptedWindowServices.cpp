/*
 * Implements the scripted window services. The object registers itself as the window services
 * while it lives and checks when destroyed that every scripted answer and modal driver was used.
 * Each box is recorded before its hook runs. Only question styles take a queued answer. Folder
 * choosers and modal windows take their scripted folders and drivers from the front, in order.
 */
#include "tests/support/ScriptedWindowServices.h"

#include <gtest/gtest.h>

ScriptedWindowServices::ScriptedWindowServices() {
    setWindowServices(this);
}

// Unregistered before the checks, so no prompt can reach this object while it is being torn down.
ScriptedWindowServices::~ScriptedWindowServices() {
    setWindowServices(nullptr);
    EXPECT_TRUE(m_answers.empty()) << m_answers.size() << " scripted answer(s) left over";
    EXPECT_TRUE(m_modalDrivers.empty()) << "a scripted modal window never opened";
}

QStringList ScriptedWindowServices::texts() const {
    QStringList list;
    for (const auto& p : m_prompts)
        list << p.text;
    return list;
}

BoxAnswer ScriptedWindowServices::messageBox(QWidget* owner, const QString& text,
                                             const QString& caption, BoxStyle style) {
    m_prompts.push_back({owner, text, caption, style});
    if (m_boxHook)
        m_boxHook(m_prompts.back());
    // Only the three question styles take an answer; every other box returns Ok and leaves the
    // queue untouched.
    if (style != BoxStyle::Question && style != BoxStyle::RequiredQuestion &&
        style != BoxStyle::CautiousQuestion)
        return BoxAnswer::Ok;
    // An unscripted question fails the test but answers No, so the code under test goes on instead
    // of hanging.
    if (m_answers.empty()) {
        ADD_FAILURE() << "unscripted question: " << text.toStdString();
        return BoxAnswer::No;
    }
    bool yes = m_answers.front();
    m_answers.pop_front();
    return yes ? BoxAnswer::Yes : BoxAnswer::No;
}

// Each scripted folder is used up whether or not it is accepted; a rejected one leads to the next,
// and an empty list means the user cancelled.
QByteArray ScriptedWindowServices::chooseFolder(const QString&, const QByteArray& start,
                                                const FolderCheck& accept) {
    m_chooserStarts.append(start);
    while (!m_folders.isEmpty()) {
        const QByteArray folder = m_folders.takeFirst();
        if (accept(nullptr, folder))
            return folder;
    }
    return {};
}

void ScriptedWindowServices::showModal(QWidget* window, QWidget*) {
    if (m_modalDrivers.empty()) {
        ADD_FAILURE() << "unscripted modal window: " << window->objectName().toStdString();
        return;
    }
    // Taken off the queue before it runs, so a driver that opens another modal window gets the
    // next driver.
    auto driver = std::move(m_modalDrivers.front());
    m_modalDrivers.pop_front();
    window->show();
    driver(window);
    window->close();
}

void ScriptedWindowServices::processPendingMessages() {
    // The hook runs before the real processing, so whatever it changes is handled in the same
    // pass.
    if (m_pendingHook)
        m_pendingHook();
    WindowServices::processPendingMessages();
}
