// The socket control through a real proxy (tinyproxy) and through scripted ones.
#include "platform/net/Winsock.h"
#include "tests/net/NetFixture.h"
#include "tests/support/SupportHttpServer.h"

#include <QStandardPaths>
#include <gtest/gtest.h>

namespace {

ProxyServer proxyAt(const QString& host, quint16 port, const QByteArray& user = {},
                    const QByteArray& password = {}) {
    ProxyServer proxy;
    proxy.host = host;
    proxy.port = port;
    proxy.user = user;
    proxy.password = password;
    return proxy;
}

class WinsockProxy : public ::testing::Test {
protected:
    void SetUp() override {
        if (SupportNginx::binary().isEmpty() ||
            QStandardPaths::findExecutable(QStringLiteral("tinyproxy")).isEmpty())
            GTEST_SKIP() << "nginx or tinyproxy is not installed (scripts/deps installs them)";
        ASSERT_TRUE(pki.ok()) << pki.error().toStdString();
        nginx = std::make_unique<TlsNginx>(pki.certificate(TestPki::Good), pki.key());
        ASSERT_TRUE(nginx->isRunning()) << nginx->error().toStdString();
    }
    TestPki pki;
    ScopedEnv certFile{"SSL_CERT_FILE", pki.caFile().toLocal8Bit()};
    std::unique_ptr<TlsNginx> nginx;
};

} // namespace

TEST_F(WinsockProxy, PlainRequestsGoToTheProxyInAbsoluteForm) {
    SupportTinyproxy tinyproxy;
    ASSERT_TRUE(tinyproxy.isRunning());
    const QByteArray origin = "127.0.0.1:" + QByteArray::number(nginx->plainPort());
    Winsock wsc;
    wsc.setProxy(proxyAt(QStringLiteral("127.0.0.1"), tinyproxy.port()));
    Exchange exchange(wsc, "GET http://" + origin + "/page HTTP/1.1\r\nHost: " + origin +
                               "\r\nConnection: Close\r\n\r\n");
    // The origin's name is never looked up by the socket: only the proxy is reached.
    ASSERT_TRUE(exchange.run(QStringLiteral("127.0.0.1"), nginx->plainPort()));
    EXPECT_EQ(exchange.end, "Close") << exchange.description.toStdString();
    EXPECT_TRUE(exchange.data.startsWith("HTTP/1.")) << exchange.data.data();
    EXPECT_TRUE(exchange.data.endsWith("the page over TLS")) << exchange.data.data();
    EXPECT_TRUE(exchange.data.contains("tinyproxy")); // its Via header
    EXPECT_TRUE(tinyproxy.log().contains("GET http://" + origin + "/page"));
    EXPECT_EQ(nginx->requests(), QList<QByteArray>({"GET /page 200"}));
}

TEST_F(WinsockProxy, HttpsGoesThroughConnectThenTlsToTheOrigin) {
    struct Row {
        const char* name;
        QByteArray config;
        QByteArray user, password;
    };
    const Row rows[] = {
        {"open proxy", {}, {}, {}},
        {"proxy with Basic authentication", "BasicAuth alice s3cret", "alice", "s3cret"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SupportTinyproxy tinyproxy(row.config);
        ASSERT_TRUE(tinyproxy.isRunning());
        Winsock wsc;
        wsc.setTls(true);
        wsc.setProxy(
            proxyAt(QStringLiteral("127.0.0.1"), tinyproxy.port(), row.user, row.password));
        Exchange exchange(wsc,
                          "GET /page HTTP/1.1\r\nHost: localhost\r\nConnection: Close\r\n\r\n");
        ASSERT_TRUE(exchange.run(QStringLiteral("localhost"), nginx->tlsPort()));
        EXPECT_EQ(exchange.end, "Close") << exchange.description.toStdString();
        EXPECT_TRUE(exchange.data.endsWith("\r\n\r\nthe page over TLS")) << exchange.data.data();
        EXPECT_TRUE(
            tinyproxy.log().contains("CONNECT localhost:" + QByteArray::number(nginx->tlsPort())));
    }
    EXPECT_EQ(nginx->requests(), QList<QByteArray>({"GET /page 200", "GET /page 200"}));
}

TEST_F(WinsockProxy, ProxiesThatRefuseOrCannotBeReachedGiveTheReason) {
    SupportTinyproxy onlyPort443("ConnectPort 443");
    SupportTinyproxy withPassword("BasicAuth alice s3cret");
    ASSERT_TRUE(onlyPort443.isRunning() && withPassword.isRunning());
    SupportHttpServer garbage;
    garbage.setReply(HttpReply().send("SSH-2.0-OpenSSH_9.2\r\n").hold());
    SupportHttpServer silentClose;
    silentClose.setReply(HttpReply().close());
    SupportHttpServer leaky; // an answer with bytes after it that no origin can have sent yet
    leaky.setReply(HttpReply().send("HTTP/1.1 200 OK\r\n\r\n\x16\x03\x03").hold());
    const quint16 closed = SupportHttpServer::closedPort();
    const auto at = [](quint16 port) { return QStringLiteral("127.0.0.1:%1").arg(port); };
    struct Row {
        const char* name;
        ProxyServer proxy;
        bool tls;
        QString reason;
    };
    const Row rows[] = {
        {"forbidden port", proxyAt("127.0.0.1", onlyPort443.port()), true,
         QStringLiteral("无法通过代理服务器 %1 连接: 403 Access violation。")
             .arg(at(onlyPort443.port()))},
        {"no credentials", proxyAt("127.0.0.1", withPassword.port()), true,
         QStringLiteral("无法通过代理服务器 %1 连接: 407 Proxy Authentication Required。")
             .arg(at(withPassword.port()))},
        // tinyproxy's own words for a wrong password.
        {"wrong credentials", proxyAt("127.0.0.1", withPassword.port(), "alice", "guess"), true,
         QStringLiteral("无法通过代理服务器 %1 连接: 401 Unauthorized。")
             .arg(at(withPassword.port()))},
        {"nothing listens", proxyAt("127.0.0.1", closed), true,
         QStringLiteral("无法通过代理服务器 %1 连接: 连接被拒绝。").arg(at(closed))},
        {"nothing listens, plain http", proxyAt("127.0.0.1", closed), false,
         QStringLiteral("无法通过代理服务器 %1 连接: 连接被拒绝。").arg(at(closed))},
        {"unknown proxy host", proxyAt("no-such-proxy.invalid", 3128), true,
         QStringLiteral("无法通过代理服务器 no-such-proxy.invalid:3128 连接: 找不到主机。")},
        {"not a proxy", proxyAt("127.0.0.1", garbage.port()), true,
         QStringLiteral("无法通过代理服务器 %1 连接: 代理服务器的回答无效。")
             .arg(at(garbage.port()))},
        {"closes without answering", proxyAt("127.0.0.1", silentClose.port()), true,
         QStringLiteral("无法通过代理服务器 %1 连接: 代理服务器关闭了连接。")
             .arg(at(silentClose.port()))},
        {"bytes after the answer", proxyAt("127.0.0.1", leaky.port()), true,
         QStringLiteral("无法通过代理服务器 %1 连接: 代理服务器的回答无效。")
             .arg(at(leaky.port()))},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Winsock wsc;
        wsc.setTls(row.tls);
        wsc.setProxy(row.proxy);
        Exchange exchange(wsc, "GET / HTTP/1.1\r\n\r\n");
        ASSERT_TRUE(exchange.run(QStringLiteral("localhost"), nginx->tlsPort(), 20000));
        EXPECT_FALSE(exchange.connected);
        EXPECT_EQ(exchange.end, "Error");
        EXPECT_EQ(exchange.errorNumber, Winsock::sckProxyFailed);
        EXPECT_EQ(exchange.description, row.reason);
    }
    EXPECT_TRUE(nginx->requests().isEmpty());
}

TEST_F(WinsockProxy, TheTunnelRequestNamesTheOriginAndTheCredentials) {
    SupportHttpServer recorder;
    recorder.setReply(HttpReply().send("HTTP/1.1 502 Bad Gateway\r\n\r\n").close());
    Winsock wsc;
    wsc.setTls(true);
    wsc.setProxy(proxyAt(QStringLiteral("127.0.0.1"), recorder.port(), "al@ice", "p:w"));
    Exchange exchange(wsc, {});
    ASSERT_TRUE(exchange.run(QStringLiteral("update.example"), 443));
    EXPECT_EQ(exchange.description,
              QStringLiteral("无法通过代理服务器 127.0.0.1:%1 连接: 502 Bad Gateway。")
                  .arg(recorder.port()));
    EXPECT_EQ(recorder.requests().value(0),
              "CONNECT update.example:443 HTTP/1.1\r\nHost: update.example:443\r\n"
              "Proxy-Authorization: Basic " +
                  QByteArray("al@ice:p:w").toBase64() + "\r\n\r\n");
    Winsock ipv6;
    ipv6.setTls(true);
    ipv6.setProxy(proxyAt(QStringLiteral("127.0.0.1"), recorder.port()));
    Exchange second(ipv6, {});
    ASSERT_TRUE(second.run(QStringLiteral("::1"), 8443));
    EXPECT_EQ(recorder.requests().value(1),
              "CONNECT [::1]:8443 HTTP/1.1\r\nHost: [::1]:8443\r\n\r\n");
}
