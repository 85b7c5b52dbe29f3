// TLS over the socket control against real servers: nginx with certificates from a CA made here,
// trusted only through SSL_CERT_FILE.
#include "platform/net/Winsock.h"
#include "tests/net/NetFixture.h"
#include "tests/support/SupportHttpServer.h"

#include <QTest>
#include <gtest/gtest.h>

namespace {

const QByteArray kRequest = "GET /page HTTP/1.1\r\nHost: localhost\r\nConnection: Close\r\n\r\n";

class WinsockTls : public ::testing::Test {
protected:
    void SetUp() override {
        if (SupportNginx::binary().isEmpty())
            GTEST_SKIP() << "nginx is not installed (scripts/deps installs it)";
        ASSERT_TRUE(pki.ok()) << pki.error().toStdString();
    }
    TestPki pki;
    // The CA made here is the only one trusted; the system's store is not read.
    ScopedEnv certFile{"SSL_CERT_FILE", pki.caFile().toLocal8Bit()};
    ScopedEnv certDir{"SSL_CERT_DIR", "/nonexistent"};
};

} // namespace

TEST_F(WinsockTls, VerifiedPageArrivesInPlaintextAndEndsWithClose) {
    TlsNginx nginx(pki.certificate(TestPki::Good), pki.key());
    ASSERT_TRUE(nginx.isRunning()) << nginx.error().toStdString();
    for (const char* host : {"localhost", "127.0.0.1"}) {
        SCOPED_TRACE(host);
        Winsock wsc;
        wsc.setTls(true);
        Exchange exchange(wsc, kRequest);
        ASSERT_TRUE(exchange.run(QString::fromLatin1(host), nginx.tlsPort()));
        EXPECT_EQ(exchange.end, "Close") << exchange.description.toStdString();
        EXPECT_TRUE(exchange.data.startsWith("HTTP/1.1 200 OK\r\n")) << exchange.data.data();
        EXPECT_TRUE(exchange.data.endsWith("\r\n\r\nthe page over TLS"));
        EXPECT_EQ(wsc.State(), Winsock::sckClosed);
    }
    EXPECT_EQ(nginx.requests(), QList<QByteArray>({"GET /page 200", "GET /page 200"}));
}

TEST_F(WinsockTls, ABigPageArrivesWholeAcrossManyRecords) {
    TlsNginx nginx(pki.certificate(TestPki::Good), pki.key());
    ASSERT_TRUE(nginx.isRunning()) << nginx.error().toStdString();
    // More than the socket holds unfetched at once, in a pattern that shows any lost or
    // repeated piece.
    QByteArray big;
    for (int i = 0; big.size() < 3 * 1024 * 1024; ++i)
        big += QByteArray::number(i).rightJustified(12, '.') + '\n';
    nginx.writePage(QStringLiteral("/big.txt"), big);
    Winsock wsc;
    wsc.setTls(true);
    Exchange exchange(wsc, "GET /big.txt HTTP/1.1\r\nHost: localhost\r\nConnection: Close\r\n\r\n");
    ASSERT_TRUE(exchange.run(QStringLiteral("localhost"), nginx.tlsPort(), 30000));
    EXPECT_EQ(exchange.end, "Close") << exchange.description.toStdString();
    const qsizetype bodyStart = exchange.data.indexOf("\r\n\r\n") + 4;
    EXPECT_TRUE(exchange.data.mid(bodyStart) == big);

    // A caller that doesn't fetch for a while: reading pauses at the hold limit and resumes at
    // the next fetch, with the records already decrypted and the close after them.
    for (bool tls : {true, false}) {
        SCOPED_TRACE(tls ? "TLS" : "plain");
        Winsock slow;
        slow.setTls(tls);
        bool fetching = false;
        QByteArray data;
        QString end;
        const auto fetch = [&] {
            QByteArray chunk;
            slow.GetData(chunk);
            data += chunk;
        };
        QObject::connect(&slow, &Winsock::Connected, [&] {
            slow.SendData("GET /big.txt HTTP/1.1\r\nHost: localhost\r\nConnection: Close\r\n\r\n");
        });
        QObject::connect(&slow, &Winsock::DataArrival, [&](qint64) {
            if (fetching)
                fetch();
        });
        QObject::connect(&slow, &Winsock::Closed, [&] { end = QStringLiteral("Close"); });
        QObject::connect(&slow, &Winsock::Error, [&](int, const QString& text) { end = text; });
        slow.setRemoteHost(QStringLiteral("localhost"));
        slow.setRemotePort(tls ? nginx.tlsPort() : nginx.plainPort());
        slow.Connect();
        QTest::qWait(500);
        EXPECT_TRUE(end.isEmpty()); // held back, not ended
        fetching = true;
        fetch();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !end.isEmpty(); }, 30000));
        EXPECT_EQ(end, "Close");
        EXPECT_TRUE(data.mid(data.indexOf("\r\n\r\n") + 4) == big);
    }
}

TEST_F(WinsockTls, CertificatesThatFailGiveTheirReason) {
    struct Row {
        const char* name;
        TestPki::Kind kind;
        const char* host;
        QString reason;
    };
    const Row rows[] = {
        {"another name's", TestPki::WrongName, "localhost",
         QStringLiteral("无法验证服务器证书: 证书不属于 localhost。")},
        {"another name's, asked by address", TestPki::WrongName, "127.0.0.1",
         QStringLiteral("无法验证服务器证书: 证书不属于 127.0.0.1。")},
        {"self-signed", TestPki::SelfSigned, "localhost",
         QStringLiteral("无法验证服务器证书: 证书的签发者不受信任。")},
        {"expired", TestPki::Expired, "localhost",
         QStringLiteral("无法验证服务器证书: 证书已过期。")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TlsNginx nginx(pki.certificate(row.kind), pki.key());
        ASSERT_TRUE(nginx.isRunning()) << nginx.error().toStdString();
        Winsock wsc;
        wsc.setTls(true);
        Exchange exchange(wsc, kRequest);
        ASSERT_TRUE(exchange.run(QString::fromLatin1(row.host), nginx.tlsPort()));
        EXPECT_FALSE(exchange.connected);
        EXPECT_EQ(exchange.end, "Error");
        EXPECT_EQ(exchange.errorNumber, Winsock::sckCertificateRejected);
        EXPECT_EQ(exchange.description, row.reason);
        EXPECT_TRUE(exchange.data.isEmpty());
        EXPECT_TRUE(nginx.requests().isEmpty()); // no request went out
    }
}

TEST_F(WinsockTls, TheSystemsStoreDoesNotTrustATestCa) {
    ScopedEnv systemStore("SSL_CERT_FILE", "/etc/ssl/certs/ca-certificates.crt");
    ScopedEnv systemDir("SSL_CERT_DIR", "/etc/ssl/certs");
    TlsNginx nginx(pki.certificate(TestPki::Good), pki.key());
    ASSERT_TRUE(nginx.isRunning()) << nginx.error().toStdString();
    Winsock wsc;
    wsc.setTls(true);
    Exchange exchange(wsc, kRequest);
    ASSERT_TRUE(exchange.run(QStringLiteral("localhost"), nginx.tlsPort()));
    EXPECT_EQ(exchange.errorNumber, Winsock::sckCertificateRejected);
    EXPECT_EQ(exchange.description, QStringLiteral("无法验证服务器证书: 证书的签发者不受信任。"));
}

TEST_F(WinsockTls, EndWithoutClosingMessageIsAResetAndWithItAClose) {
    struct Row {
        const char* mode;
        QString end;
        int number;
    };
    const Row rows[] = {
        {"notify", QStringLiteral("Close"), 0},
        {"cut", QStringLiteral("Error"), Winsock::sckConnectionReset},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.mode);
        PythonTlsServer server(pki.certificate(TestPki::Good), pki.key(),
                               QString::fromLatin1(row.mode));
        ASSERT_NE(server.port(), 0);
        Winsock wsc;
        wsc.setTls(true);
        Exchange exchange(wsc, kRequest);
        ASSERT_TRUE(exchange.run(QStringLiteral("localhost"), server.port()));
        EXPECT_EQ(exchange.end, row.end) << exchange.description.toStdString();
        EXPECT_EQ(exchange.errorNumber, row.number);
        // The bytes before the end arrive either way; the caller tells the two apart.
        EXPECT_EQ(exchange.data, "HTTP/1.1 200 OK\r\n\r\nbody until the end");
    }
}

TEST_F(WinsockTls, HandshakeFailuresOtherThanTheCertificate) {
    struct Row {
        const char* name;
        QString reason;
    };
    // A server that speaks only TLS 1.0/1.1.
    {
        PythonTlsServer old(pki.certificate(TestPki::Good), pki.key(), QStringLiteral("old"));
        ASSERT_NE(old.port(), 0);
        Winsock wsc;
        wsc.setTls(true);
        Exchange exchange(wsc, kRequest);
        ASSERT_TRUE(exchange.run(QStringLiteral("localhost"), old.port()));
        EXPECT_EQ(exchange.errorNumber, Winsock::sckTlsFailed);
        EXPECT_EQ(exchange.description,
                  QStringLiteral("无法建立安全连接: 服务器不支持 TLS 1.2 或更新的协议。"));
    }
    // A server that answers the handshake with an alert (nginx refusing every name).
    {
        const quint16 port = SupportHttpServer::closedPort();
        SupportNginx rejecting(
            QStringLiteral("        listen 127.0.0.1:%1 ssl;\n        ssl_reject_handshake on;\n")
                .arg(port));
        ASSERT_TRUE(rejecting.isRunning()) << rejecting.error().toStdString();
        Winsock wsc;
        wsc.setTls(true);
        Exchange exchange(wsc, kRequest);
        ASSERT_TRUE(exchange.run(QStringLiteral("localhost"), port));
        EXPECT_EQ(exchange.errorNumber, Winsock::sckTlsFailed);
        EXPECT_EQ(exchange.description,
                  QStringLiteral("无法建立安全连接: 服务器拒绝了握手 (unrecognized name)。"));
    }
    // A plain http server on the port: its answer is no TLS.
    {
        SupportHttpServer plain;
        plain.setReply(
            HttpReply().withoutReadingRequest().send("HTTP/1.1 400 Bad Request\r\n\r\n"));
        Winsock wsc;
        wsc.setTls(true);
        Exchange exchange(wsc, kRequest);
        ASSERT_TRUE(exchange.run(QStringLiteral("127.0.0.1"), plain.port()));
        EXPECT_EQ(exchange.errorNumber, Winsock::sckTlsFailed);
        EXPECT_EQ(exchange.description, QStringLiteral("无法建立安全连接: 服务器的回答不是 TLS。"));
    }
    // A server that closes during the handshake.
    {
        SupportHttpServer closing;
        closing.setReply(HttpReply().withoutReadingRequest().pause(50).close());
        Winsock wsc;
        wsc.setTls(true);
        Exchange exchange(wsc, kRequest);
        ASSERT_TRUE(exchange.run(QStringLiteral("127.0.0.1"), closing.port()));
        EXPECT_EQ(exchange.errorNumber, Winsock::sckTlsFailed);
        EXPECT_EQ(exchange.description,
                  QStringLiteral("无法建立安全连接: 服务器在握手中关闭了连接。"));
    }
}

TEST_F(WinsockTls, CloseDuringTheHandshakeDropsEverything) {
    SupportHttpServer silent;
    silent.setReply(HttpReply().withoutReadingRequest().hold());
    Winsock wsc;
    wsc.setTls(true);
    Exchange exchange(wsc, kRequest);
    wsc.setRemoteHost(QStringLiteral("127.0.0.1"));
    wsc.setRemotePort(silent.port());
    wsc.Connect();
    ASSERT_TRUE(QTest::qWaitFor([&] { return silent.connectionCount() == 1; }, 5000));
    QTest::qWait(100);
    EXPECT_EQ(wsc.State(), Winsock::sckConnecting); // TCP is up, the handshake is not
    wsc.Close();
    QTest::qWait(200);
    EXPECT_TRUE(exchange.end.isEmpty());
    EXPECT_EQ(wsc.State(), Winsock::sckClosed);
}
