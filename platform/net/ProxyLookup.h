#pragma once

#include <QByteArray>
#include <QString>
#include <QStringView>
#include <QUrl>

#include <optional>

// An HTTP proxy as the desktop's settings name it.
struct ProxyServer {
    QString host;
    quint16 port = 0;
    // From "user:password@" in the proxy address, percent-decoded.
    QByteArray user, password;

    // "host:port" as Reasons show it ("[::1]:3128" for IPv6).
    QString hostPort() const;
    // "Basic <base64(user:password)>", empty without a user.
    QByteArray authorizationValue() const;

    bool operator==(const ProxyServer&) const = default;
};

// The proxy for a request to url as the desktop's own programs find it: libproxy (environment
// variables http_proxy/https_proxy/no_proxy, GNOME/KDE settings, PAC), with no_proxy read as curl
// reads it. nullopt: connect directly.
std::optional<ProxyServer> proxyForUrl(const QUrl& url);

// A proxy address as libproxy and the environment give it ("http://user:pw@host:port",
// "host:port"). Only http proxies are usable; anything else, or a malformed address, is nullopt.
// The port defaults to 1080 as curl's does.
std::optional<ProxyServer> parseProxyAddress(const QString& address);

// True when curl would go direct to host:port under this no_proxy value: "*" alone matches
// everything; otherwise comma- or space-separated entries, each a host name or domain suffix
// (leading dot optional), or an IP literal ("[::1]" or "::1"), with an optional ":port",
// compared without regard to case.
bool noProxyMatches(QStringView noProxy, QStringView host, int port);

// "无法通过代理服务器 <host:port> 连接: <cause>。"
QString proxyFailedReason(const ProxyServer& proxy, const QString& cause);
