#pragma once

// What the update check tests share: a window that records what the check shows, the status
// texts and a notice in its escaped form.
#include "config/CIniFile.h"
#include "tests/support/TempDir.h"
#include "update/UpdateCheck.h"

#include <QByteArray>
#include <QList>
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

// The environment variables that name proxies, set for as long as this lives and restored after:
// the checks of a test go direct unless the test names a proxy, whatever the machine sets.
class ProxyEnvironment {
public:
    explicit ProxyEnvironment(const QByteArray& httpProxy = {}, const QByteArray& httpsProxy = {},
                              const QByteArray& noProxy = {}) {
        for (const char* name : kNames) {
            m_saved.append({name, qgetenv(name), qEnvironmentVariableIsSet(name)});
            qunsetenv(name);
        }
        if (!httpProxy.isEmpty())
            qputenv("http_proxy", httpProxy);
        if (!httpsProxy.isEmpty())
            qputenv("https_proxy", httpsProxy);
        if (!noProxy.isEmpty())
            qputenv("no_proxy", noProxy);
    }
    ~ProxyEnvironment() {
        for (const Saved& saved : m_saved) {
            if (saved.wasSet)
                qputenv(saved.name, saved.value);
            else
                qunsetenv(saved.name);
        }
    }
    ProxyEnvironment(const ProxyEnvironment&) = delete;
    ProxyEnvironment& operator=(const ProxyEnvironment&) = delete;

private:
    static constexpr const char* kNames[] = {"http_proxy",  "HTTP_PROXY", "https_proxy",
                                             "HTTPS_PROXY", "all_proxy",  "ALL_PROXY",
                                             "no_proxy",    "NO_PROXY"};
    struct Saved {
        const char* name;
        QByteArray value;
        bool wasSet;
    };
    QList<Saved> m_saved;
};
