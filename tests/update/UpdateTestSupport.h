#pragma once

// What the update check tests share: a window that records what the check shows, the status
// texts and a notice in its escaped form.
#include "config/CIniFile.h"
#include "tests/support/TempDir.h"
#include "update/UpdateCheck.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>

inline const QString kConnecting = QStringLiteral("正在连接到服务器...");
inline const QString kDownloading = QStringLiteral("正在下载更新内容...");
inline const QString kAnalysing = QStringLiteral("正在分析更新内容...");

// The escaped notice: ver 1.2, info a <br> b.
inline const QByteArray kEscapedNotice =
    "&lt;t8inf&gt;&lt;ver&gt;1.2&lt;/ver&gt;&lt;info&gt;a&lt;br&gt;b"
    "&lt;/info&gt;&lt;/t8inf&gt;";
inline const QString kEscapedStored = QStringLiteral("<ver>1.2</ver><info>a<br>b</info>");
inline const QString kEscapedDisplay = QStringLiteral("最新版本: 1.2\r\n\r\na\r\nb");

inline const QString kOldNotice = QStringLiteral("<ver>0.9</ver><info>old</info>");

// A window as the check sees it: every text and every box recorded.
class FakeView : public UpdateView {
public:
    void setInfoText(const QString& text) override {
        texts << text;
        if (onText)
            onText(text);
    }
    void informNewNotice() override {
        ++boxes;
        if (onBox)
            onBox();
    }
    QString shown() const { return texts.isEmpty() ? QString() : texts.last(); }

    QStringList texts;
    int boxes = 0;
    std::function<void(const QString&)> onText;
    std::function<void()> onBox;
};

inline QByteArray htmlPage(const QByteArray& inBody, const QByteArray& head = {}) {
    return "<html><head>" + head + "</head><body><p>" + inBody + "</p></body></html>";
}

// A game folder for checks: its stored notice, and one whole check run in it.
class CheckFolder {
public:
    QString path() const { return m_dir.path() + "/"; }
    QString stored() const {
        CIniFile ini;
        ini.setIniFileName(path() + "kaplet.cfg");
        return ini.GetIniKey("INFO", "UPDATE");
    }
    void store(const QString& notice) const {
        CIniFile ini;
        ini.setIniFileName(path() + "kaplet.cfg");
        ini.WriteIniKey("INFO", "UPDATE", notice);
    }
    FakeView check() const {
        FakeView view;
        UpdateCheck(path()).cmDetect_Click(view);
        return view;
    }

private:
    TempDir m_dir;
};
