#pragma once

#include "platform/widgets/WindowServices.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QWidget>
#include <deque>
#include <functional>
#include <vector>

// Window services for tests: answers given in order, every prompt recorded. A prompt that
// nobody scripted fails the test instead of blocking, and so do answers left over. Installs
// itself for its lifetime.
class ScriptedWindowServices : public WindowServices {
public:
    struct Prompt {
        QWidget* owner;
        QString text;
        QString caption;
        BoxStyle style;
    };

    ScriptedWindowServices();
    ~ScriptedWindowServices() override;

    // Questions take the next answer; information and warning boxes take none.
    void answer(bool yes) { m_answers.push_back(yes); }
    void answers(std::initializer_list<bool> list) {
        for (bool a : list)
            m_answers.push_back(a);
    }
    // Drives the next modal window; it runs while the window is "shown" and must close it.
    void onModal(std::function<void(QWidget*)> driver) {
        m_modalDrivers.push_back(std::move(driver));
    }
    // The folders the user picks in the next folder chooser, in order; after the last one
    // the user cancels.
    void chooseFolders(const QList<QByteArray>& folders) { m_folders = folders; }
    // Where each folder chooser opened.
    const QList<QByteArray>& chooserStarts() const { return m_chooserStarts; }

    // Runs after a box with this text has been recorded (e.g. to close a window meanwhile).
    void onBox(std::function<void(const Prompt&)> hook) { m_boxHook = std::move(hook); }

    // Runs at every processing of pending messages (a scan calls it once per matching file).
    void onPending(std::function<void()> hook) { m_pendingHook = std::move(hook); }

    const std::vector<Prompt>& prompts() const { return m_prompts; }
    QStringList texts() const;
    int beeps() const { return m_beeps; }
    void clear() { m_prompts.clear(); }

    BoxAnswer messageBox(QWidget* owner, const QString& text, const QString& caption,
                         BoxStyle style) override;
    void showModal(QWidget* window, QWidget* owner) override;
    QByteArray chooseFolder(const QString& caption, const QByteArray& start,
                            const FolderCheck& accept) override;
    void beep() override { ++m_beeps; }
    void processPendingMessages() override;

private:
    std::deque<bool> m_answers;
    std::deque<std::function<void(QWidget*)>> m_modalDrivers;
    std::function<void(const Prompt&)> m_boxHook;
    std::function<void()> m_pendingHook;
    std::vector<Prompt> m_prompts;
    QList<QByteArray> m_folders;
    QList<QByteArray> m_chooserStarts;
    int m_beeps = 0;
};
