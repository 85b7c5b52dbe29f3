#include "platform/net/ProxyLookup.h"

#include <QHostAddress>
#include <QRegularExpression>
#include <QStringList>

#include <proxy.h>

#include <utility>
#include <vector>

QString ProxyServer::hostPort() const {
    // A colon in the host can only come from an IPv6 literal, since QUrl returns hosts without
    // brackets, so the brackets are put back here.
    const QString shown = host.contains(u':') ? u'[' + host + u']' : host;
    return shown + u':' + QString::number(port);
}

QByteArray ProxyServer::authorizationValue() const {
    if (user.isEmpty())
        return {};
    // User and password are joined by ":" as raw bytes before base64, so any bytes that
    // percent-decoding produced pass through unchanged.
    return "Basic " + (user + ':' + password).toBase64();
}

QString proxyFailedReason(const ProxyServer& proxy, const QString& cause) {
    return QStringLiteral("无法通过代理服务器 %1 连接: %2。").arg(proxy.hostPort(), cause);
}

std::optional<ProxyServer> parseProxyAddress(const QString& address) {
    QString text = address.trimmed();
    // An address without a scheme is read as http, so "proxy:3128" gives host proxy and port 3128.
    // StrictMode makes a malformed address fail rather than be corrected.
    if (text.isEmpty() || text.size() > 2048)
        return std::nullopt;
    if (!text.contains(QStringLiteral("://")))
        text.prepend(QStringLiteral("http://"));
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.scheme().compare(u"http", Qt::CaseInsensitive) != 0 ||
        url.host().isEmpty())
        return std::nullopt;
    // url.port returns 1080 when the address names no port. An explicit port 0 is refused.
    const int port = url.port(1080);
    if (port <= 0 || port > 65535)
        return std::nullopt;
    ProxyServer proxy;
    proxy.host = url.host();
    proxy.port = quint16(port);
    // FullyEncoded keeps the percent escapes so that fromPercentEncoding yields the raw bytes. For
    // example, "p%40ss" becomes "p@ss".
    proxy.user = QByteArray::fromPercentEncoding(url.userName(QUrl::FullyEncoded).toLatin1());
    proxy.password = QByteArray::fromPercentEncoding(url.password(QUrl::FullyEncoded).toLatin1());
    return proxy;
}

namespace {

// A host name or address without brackets and trailing dots, in lower case.
QString normalHost(QStringView host) {
    // For example, "[::1]" becomes "::1" and "Example.COM." becomes "example.com".
    if (host.startsWith(u'[') && host.endsWith(u']'))
        host = host.sliced(1, host.size() - 2);
    QString normal = host.toString().toLower();
    while (normal.endsWith(u'.'))
        normal.chop(1);
    return normal;
}

// One no_proxy entry: its host part and its port (-1 when it names none). A bare IPv6 literal
// (more than one colon, no brackets) has no port.
void splitEntry(QStringView entry, QString& host, int& port) {
    port = -1;
    QStringView name = entry;
    QStringView portText;
    // For example, "[::1]:8080" gives host ::1 and port 8080, "example.com:443" gives port 443,
    // and "::1" has two colons, so it gets no port. An entry like "host:" has an empty port text
    // and stays at -1, which matches any port.
    if (name.startsWith(u'[')) {
        const qsizetype close = name.indexOf(u']');
        if (close > 0) {
            if (name.sliced(close + 1).startsWith(u':'))
                portText = name.sliced(close + 2);
            name = name.sliced(1, close - 1);
        }
    } else if (name.count(u':') == 1) {
        const qsizetype colon = name.indexOf(u':');
        portText = name.sliced(colon + 1);
        name = name.first(colon);
    }
    if (!portText.isEmpty()) {
        bool ok = false;
        const int p = portText.toInt(&ok);
        port = ok ? p : -2; // a port that can't be read matches no port
    }
    host = normalHost(name);
}

} // namespace

bool noProxyMatches(QStringView noProxy, QStringView host, int port) {
    // "*" counts only when it is the whole value after trimming.
    if (noProxy.trimmed() == u"*")
        return true;
    const QString target = normalHost(host);
    if (target.isEmpty())
        return false;
    // targetAddress is null when the target is a name. In that case entries are compared as names;
    // otherwise only address and CIDR entries can match.
    const QHostAddress targetAddress(target);
    const QStringList entries =
        noProxy.toString().split(QRegularExpression(QStringLiteral("[,\\s]+")), Qt::SkipEmptyParts);
    for (const QString& raw : entries) {
        QString entry;
        int entryPort = -1;
        splitEntry(raw, entry, entryPort);
        // entryPort -1 applies to every port. A port of -2, which could not be read, never equals
        // the request's port.
        if (entry.isEmpty() || (entryPort != -1 && entryPort != port))
            continue;
        if (!targetAddress.isNull()) {
            // An address matches an equal address or, as curl reads it, a CIDR range.
            if (entry.contains(u'/')) {
                const auto subnet = QHostAddress::parseSubnet(entry);
                if (!subnet.first.isNull() && targetAddress.isInSubnet(subnet))
                    return true;
            } else if (QHostAddress(entry) == targetAddress) {
                return true;
            }
            continue;
        }
        // A leading dot is optional. Either "example.com" or ".example.com" matches example.com
        // and a.example.com, but not badexample.com, because the unit before the suffix must be a
        // dot.
        if (entry.startsWith(u'.'))
            entry.remove(0, 1);
        if (entry.isEmpty())
            continue;
        if (target == entry)
            return true;
        if (target.size() > entry.size() && target.endsWith(entry) &&
            target[target.size() - entry.size() - 1] == u'.')
            return true;
    }
    return false;
}

namespace {

// The lower-case variable wins, and the upper-case one is read only when the lower-case one is
// empty or unset.
QString environment(const char* lower, const char* upper) {
    QString value = qEnvironmentVariable(lower);
    if (value.isEmpty() && upper)
        value = qEnvironmentVariable(upper);
    return value;
}

pxProxyFactory* factory() {
    // One factory for the process: libproxy loads its configuration modules once.
    static pxProxyFactory* const instance = px_proxy_factory_new();
    return instance;
}

} // namespace

std::optional<ProxyServer> proxyForUrl(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    // The default port is 443 for https and 80 for anything else, so no_proxy entries with a port
    // can match URLs that name none.
    const int port = url.port(scheme == u"https" ? 443 : 80);
    if (noProxyMatches(environment("no_proxy", "NO_PROXY"), url.host(), port))
        return std::nullopt;
    pxProxyFactory* px = factory();
    // If libproxy cannot create a factory, the request goes direct.
    if (!px)
        return std::nullopt;
    // libproxy reads no_proxy its own way ("*.example.com" as a wildcard, which curl doesn't
    // know); curl's reading has been applied above, so libproxy is asked without it.
    std::vector<std::pair<const char*, QByteArray>> hidden;
    // The saved values are restored right after the libproxy call and before any return, so the
    // environment is changed only during that call.
    for (const char* name : {"no_proxy", "NO_PROXY"}) {
        if (qEnvironmentVariableIsSet(name)) {
            hidden.emplace_back(name, qgetenv(name));
            qunsetenv(name);
        }
    }
    char** proxies = px_proxy_factory_get_proxies(px, url.toEncoded().constData());
    for (const auto& [name, value] : hidden)
        qputenv(name, value);
    if (!proxies)
        return std::nullopt;
    std::optional<ProxyServer> found;
    for (char** p = proxies; *p; ++p) {
        const QString address = QString::fromUtf8(*p);
        if (address.startsWith(u"direct://", Qt::CaseInsensitive))
            break;
        if (!address.startsWith(u"http://", Qt::CaseInsensitive))
            continue;
        found = parseProxyAddress(address);
        if (found)
            break;
    }
    px_proxy_factory_free_proxies(proxies);
    return found;
}
