// Several addresses for one name, tried as browsers do: a silent address doesn't hold up the
// next one for longer than the attempt delay.
#include "platform/net/Winsock.h"
#include "tests/net/NetFixture.h"
#include "tests/support/SupportHttpServer.h"

#include <QTest>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// A listener at address:port whose accept queue is full: the kernel drops every further SYN,
// as a broken route or a firewall does, and connection attempts stay unanswered.
class DroppingListener {
public:
    DroppingListener(const QHostAddress& address, quint16 port) {
        sockaddr_storage storage{};
        socklen_t length = 0;
        if (address.protocol() == QAbstractSocket::IPv6Protocol) {
            auto* in6 = reinterpret_cast<sockaddr_in6*>(&storage);
            in6->sin6_family = AF_INET6;
            in6->sin6_port = htons(port);
            Q_IPV6ADDR bytes = address.toIPv6Address();
            std::memcpy(&in6->sin6_addr, &bytes, sizeof bytes);
            length = sizeof *in6;
        } else {
            auto* in = reinterpret_cast<sockaddr_in*>(&storage);
            in->sin_family = AF_INET;
            in->sin_port = htons(port);
            in->sin_addr.s_addr = htonl(address.toIPv4Address());
            length = sizeof *in;
        }
        m_listen = ::socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        if (storage.ss_family == AF_INET6)
            ::setsockopt(m_listen, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
        if (::bind(m_listen, reinterpret_cast<sockaddr*>(&storage), length) != 0 ||
            ::listen(m_listen, 0) != 0)
            return;
        // Fill the queue: these connect and are never accepted.
        for (int i = 0; i < 2; ++i) {
            const int fd =
                ::socket(storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            ::connect(fd, reinterpret_cast<sockaddr*>(&storage), length);
            m_fillers << fd;
        }
        QTest::qWait(50);
        m_ok = true;
    }
    ~DroppingListener() {
        for (int fd : m_fillers)
            ::close(fd);
        ::close(m_listen);
    }
    bool ok() const { return m_ok; }

private:
    int m_listen = -1;
    QList<int> m_fillers;
    bool m_ok = false;
};

// An address beside 127.0.0.1 for the broken one: IPv6's loopback where it exists.
QHostAddress spareAddress(quint16 port, std::unique_ptr<DroppingListener>& listener) {
    for (const char* text : {"::1", "127.0.0.2"}) {
        listener =
            std::make_unique<DroppingListener>(QHostAddress(QString::fromLatin1(text)), port);
        if (listener->ok())
            return QHostAddress(QString::fromLatin1(text));
    }
    return {};
}

const QByteArray kPage = HttpReply::response("the page");

} // namespace

TEST(WinsockAttempts, ASilentFirstAddressHandsOverAfterTheAttemptDelay) {
    SupportHttpServer server;
    server.setReply(HttpReply().send(kPage).close());
    std::unique_ptr<DroppingListener> dropping;
    const QHostAddress broken = spareAddress(server.port(), dropping);
    ASSERT_FALSE(broken.isNull()) << "no spare loopback address to drop packets on";
    // The broken address really is silent: alone, it connects to nothing within a second.
    {
        Winsock alone;
        alone.setAddressesForTests({broken});
        Exchange exchange(alone, "GET / HTTP/1.1\r\n\r\n");
        EXPECT_FALSE(exchange.run(QStringLiteral("update.example"), server.port(), 1000));
        EXPECT_EQ(alone.State(), Winsock::sckConnecting);
    }
    Winsock wsc;
    wsc.setAddressesForTests({broken, QHostAddress(QStringLiteral("127.0.0.1"))});
    Exchange exchange(wsc, "GET / HTTP/1.1\r\n\r\n");
    ASSERT_TRUE(exchange.run(QStringLiteral("update.example"), server.port(), 5000));
    EXPECT_EQ(exchange.end, "Close");
    EXPECT_EQ(exchange.data, kPage);
    EXPECT_GE(exchange.connectedAfterMs, 240);
    EXPECT_LT(exchange.connectedAfterMs, 1500);
    EXPECT_EQ(server.connectionCount(), 1);
}

TEST(WinsockAttempts, ARefusedAddressHandsOverAtOnceAndAWorkingFirstOneWins) {
    SupportHttpServer server;
    server.setReply(HttpReply().send(kPage).close());
    std::unique_ptr<DroppingListener> dropping;
    const QHostAddress broken = spareAddress(server.port(), dropping);
    ASSERT_FALSE(broken.isNull());
    struct Row {
        const char* name;
        QList<QHostAddress> addresses;
    };
    const QHostAddress loopback(QStringLiteral("127.0.0.1"));
    const Row rows[] = {
        // Nothing listens on 127.0.0.3 at that port: refused.
        {"refused first", {QHostAddress(QStringLiteral("127.0.0.3")), loopback}},
        {"working first, silent second", {loopback, broken}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Winsock wsc;
        wsc.setAddressesForTests(row.addresses);
        Exchange exchange(wsc, "GET / HTTP/1.1\r\n\r\n");
        ASSERT_TRUE(exchange.run(QStringLiteral("update.example"), server.port(), 5000));
        EXPECT_EQ(exchange.data, kPage);
        EXPECT_LT(exchange.connectedAfterMs, 200);
    }
}

TEST(WinsockAttempts, SilentAddressesKeepConnectingUntilCloseAndRefusedOnesEndInError) {
    std::unique_ptr<DroppingListener> first, second;
    const quint16 port = SupportHttpServer::closedPort();
    const QHostAddress broken = spareAddress(port, first);
    ASSERT_FALSE(broken.isNull());
    second = std::make_unique<DroppingListener>(QHostAddress(QStringLiteral("127.0.0.1")), port);
    ASSERT_TRUE(second->ok());
    {
        Winsock wsc;
        wsc.setAddressesForTests({broken, QHostAddress(QStringLiteral("127.0.0.1"))});
        Exchange exchange(wsc, "GET / HTTP/1.1\r\n\r\n");
        EXPECT_FALSE(exchange.run(QStringLiteral("update.example"), port, 800));
        EXPECT_EQ(wsc.State(), Winsock::sckConnecting);
        wsc.Close(); // the caller's silence rule ends it: both attempts go
        QTest::qWait(100);
        EXPECT_TRUE(exchange.end.isEmpty());
        EXPECT_EQ(wsc.State(), Winsock::sckClosed);
    }
    // Every address refused: one error, the last attempt's.
    const quint16 closed = SupportHttpServer::closedPort();
    Winsock wsc;
    wsc.setAddressesForTests(
        {QHostAddress(QStringLiteral("127.0.0.3")), QHostAddress(QStringLiteral("127.0.0.1"))});
    Exchange exchange(wsc, "GET / HTTP/1.1\r\n\r\n");
    ASSERT_TRUE(exchange.run(QStringLiteral("update.example"), closed, 5000));
    EXPECT_EQ(exchange.end, "Error");
    EXPECT_EQ(exchange.errorNumber, Winsock::sckConnectionRefused);
    EXPECT_LT(exchange.clock.elapsed(), 200);
}
