// Proxy addresses and no_proxy lists as the environment or the desktop's settings give them.
// The input is "address\nno_proxy\nhost" (missing parts are empty).
#include "platform/net/ProxyLookup.h"

#include <QList>

#include <cstdint>
#include <cstdlib>

namespace {

void require(bool condition) {
    if (!condition)
        std::abort();
}

bool isAscii(const QString& text) {
    for (QChar c : text) {
        if (c.unicode() >= 0x80)
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QList<QByteArray> parts =
        QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)).split('\n');
    const QString address = QString::fromUtf8(parts.value(0));
    const QString noProxy = QString::fromUtf8(parts.value(1));
    const QString host = QString::fromUtf8(parts.value(2));
    const int port = parts.size() > 3 ? parts[3].toInt() : 80;

    if (const auto proxy = parseProxyAddress(address)) {
        require(!proxy->host.isEmpty() && proxy->port != 0);
        require(proxy->hostPort().endsWith(u':' + QString::number(proxy->port)));
        const QByteArray authorization = proxy->authorizationValue();
        require(authorization.isEmpty() == proxy->user.isEmpty());
        if (!authorization.isEmpty()) {
            require(authorization.startsWith("Basic "));
            require(QByteArray::fromBase64(authorization.mid(6)) ==
                    proxy->user + ':' + proxy->password);
        }
    }

    const bool direct = noProxyMatches(noProxy, host, port);
    if (noProxy.trimmed() == u"*")
        require(direct);
    // Case never matters.
    if (isAscii(noProxy) && isAscii(host))
        require(noProxyMatches(noProxy.toUpper(), host.toLower(), port) == direct);
    // An empty list sends everything to the proxy.
    require(!noProxyMatches(QString(), host, port));
    return 0;
}
