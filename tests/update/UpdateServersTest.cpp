// The whole check against a real web server (nginx, started here on a free port): static and
// chunked pages, redirect chains and error answers, the way a published notice page is served.
#include "tests/support/SupportHttpServer.h"
#include "tests/support/SupportNet.h"
#include "tests/support/SupportNginx.h"
#include "tests/support/SupportSquid.h"
#include "tests/update/UpdateTestSupport.h"
#include "update/UpdateNotice.h"

#include <QStandardPaths>
#include <QStringEncoder>
#include <QTest>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <memory>

namespace {

const QString kNotice = QStringLiteral("<ver>3.1</ver><info>动态页面的更新通知<br>第二行</info>");
const QString kDisplay = QStringLiteral("最新版本: 3.1\r\n\r\n动态页面的更新通知\r\n第二行");

QByteArray utf8Page() {
    return htmlPage("&lt;t8inf&gt;" + kNotice.toUtf8().replace("<", "&lt;").replace(">", "&gt;") +
                        "&lt;/t8inf&gt;",
                    "<meta charset=\"utf-8\">");
}

// The server block of every test: a chain of five redirects of each kind to /notice.html, a
// loop, a sixth hop, a missing page and two maintenance answers.
const QString kServer = QStringLiteral(R"(
        location = /r0 { absolute_redirect off; return 307 /dir/r1; }
        location = /dir/r1 { return 302 http://127.0.0.1:@PORT@/dir/r2; }
        location = /dir/r2 { absolute_redirect off; return 303 r3; }
        location = /dir/r3 { absolute_redirect off; return 308 ../r4; }
        location = /r4 { return 301 /notice.html; }
        location = /six { absolute_redirect off; return 301 /r0; }
        location = /loop { absolute_redirect off; return 302 /loop; }
        location = /maintenance { return 503; }
        location = /maintenance-notice { error_page 503 /maintenance.html; return 503; }
        location = /dynamic {
            proxy_pass http://127.0.0.1:@BACKEND@/;
            proxy_buffering off;
            add_trailer X-Checksum 7f3a;
        }
)");

// The bytes nginx sends for a request like the check's, read to the end over a plain socket.
QByteArray rawResponse(quint16 port, const QByteArray& path) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const timeval limit{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    QByteArray received;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        const QByteArray request =
            "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: Close\r\n\r\n";
        ::send(fd, request.constData(), size_t(request.size()), MSG_NOSIGNAL);
        char buf[4096];
        ssize_t n;
        while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0)
            received.append(buf, n);
    }
    ::close(fd);
    return received;
}

class UpdateServersTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (SupportNginx::binary().isEmpty())
            GTEST_SKIP() << "nginx is not installed (scripts/deps installs it)";
        QString server = kServer;
        server.replace(QStringLiteral("@BACKEND@"), QString::number(backend.port()));
        nginx = std::make_unique<SupportNginx>(server);
        ASSERT_TRUE(nginx->isRunning()) << nginx->error().toStdString();
        // The build's path may carry a query, which nginx doesn't look at.
        nginx->writePage(QString::fromLatin1(kUpdatePath.split('?').first()), utf8Page());
        nginx->writePage(QStringLiteral("/notice.html"), utf8Page());
        nginx->writePage(QStringLiteral("/maintenance.html"),
                         htmlPage("<t8inf><ver>3.2</ver><info>维护中</info></t8inf>",
                                  "<meta charset=\"utf-8\">"));
    }
    void TearDown() override { setUpdateEndpointForTests(std::nullopt); }

    // The next checks ask nginx for path (the product's path when empty).
    void pointAt(const QByteArray& path = {}) {
        setUpdateEndpointForTests(UpdateEndpoint{QStringLiteral("127.0.0.1"), nginx->port(), 5000,
                                                 path.isEmpty() ? kUpdatePath : path});
    }
    // nginx logs a request after its answer has gone, and the check doesn't wait for the
    // server once the answer is complete: wait for the log to hold at least count lines.
    QByteArrayList pathsRequested(qsizetype count = 0) const {
        QByteArrayList paths;
        const bool logged = QTest::qWaitFor(
            [&] {
                paths.clear();
                for (const QByteArray& line : nginx->requests())
                    paths << line.split(' ').value(1);
                return paths.size() >= count;
            },
            2000);
        EXPECT_TRUE(logged) << "nginx logged " << paths.size() << " of " << count;
        return paths;
    }

    ProxyEnvironment direct;
    SupportHttpServer backend;
    std::unique_ptr<SupportNginx> nginx;
    CheckFolder folder;
};

TEST_F(UpdateServersTest, StaticPageAtTheBuildsPathIsShownAndStored) {
    pointAt();
    const FakeView view = folder.check();
    EXPECT_EQ(view.texts, QStringList({kConnecting, kDownloading, kAnalysing, kDisplay}));
    EXPECT_EQ(view.boxes, 1);
    EXPECT_EQ(folder.stored(), kNotice);
    EXPECT_EQ(pathsRequested(1), QByteArrayList({kUpdatePath}));
}

// A page made by a program reaches the check in chunks whose boundaries fall inside the notice,
// inside its characters even, with a trailer after the last chunk.
TEST_F(UpdateServersTest, ChunkedPageFromAProxyReadsAsTheWholePage) {
    QStringEncoder gbk("GB18030");
    const QByteArray gbkPage =
        htmlPage(gbk.encode(QStringLiteral("<t8inf>") + kNotice + QStringLiteral("</t8inf>")),
                 "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=gb2312\">");
    struct Row {
        const char* name;
        QByteArray head;
        QByteArray body;
    };
    const Row rows[] = {
        {"UTF-8, escaped", "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\n",
         utf8Page()},
        {"GBK, named in the markup", "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n", gbkPage},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        HttpReply pieces;
        pieces.send(row.head + "Connection: close\r\n\r\n");
        for (qsizetype at = 0; at < row.body.size(); at += 3)
            pieces.send(row.body.mid(at, 3)).pause(2);
        backend.setReply(pieces.close());

        // What the check will get is really chunked, in many small chunks, with the trailer.
        const QByteArray raw = rawResponse(nginx->port(), "/dynamic");
        ASSERT_TRUE(raw.contains("\r\nTransfer-Encoding: chunked\r\n")) << raw.toStdString();
        EXPECT_GT(raw.count("\r\n3\r\n"), 20) << raw.toStdString();
        EXPECT_TRUE(raw.endsWith("\r\n0\r\nX-Checksum: 7f3a\r\n\r\n")) << raw.toStdString();

        folder.store(QString());
        pointAt("/dynamic");
        const FakeView view = folder.check();
        EXPECT_EQ(view.shown(), kDisplay);
        EXPECT_EQ(view.boxes, 1);
        EXPECT_EQ(folder.stored(), kNotice);
    }
}

TEST_F(UpdateServersTest, RedirectsAreFollowedFiveTimesAtMost) {
    folder.store(kOldNotice);
    const QString movedOn = QStringLiteral("http://127.0.0.1:%1/notice.html").arg(nginx->port());
    struct Row {
        const char* name;
        QByteArray path;
        QString shown;
        QString stored;
        QByteArrayList requested;
    };
    const Row rows[] = {
        {"five of every kind",
         "/r0",
         kDisplay,
         kNotice,
         {"/r0", "/dir/r1", "/dir/r2", "/dir/r3", "/r4", "/notice.html"}},
        {"a sixth",
         "/six",
         failureDisplayText(movedReason(movedOn.toLatin1()), kOldNotice),
         kOldNotice,
         {"/six", "/r0", "/dir/r1", "/dir/r2", "/dir/r3", "/r4"}},
        {"a loop", "/loop",
         failureDisplayText(QStringLiteral("更新页面已转移到 /loop,本工具无法访问。"), kOldNotice),
         kOldNotice, QByteArrayList(6, "/loop")},
    };
    qsizetype served = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        folder.store(kOldNotice);
        pointAt(row.path);
        const FakeView view = folder.check();
        EXPECT_EQ(view.shown(), row.shown);
        EXPECT_EQ(folder.stored(), row.stored);
        EXPECT_EQ(pathsRequested(served + row.requested.size()).mid(served), row.requested);
        served = pathsRequested().size();
        // Each connection shows its own status texts.
        EXPECT_EQ(view.texts.count(kConnecting), row.requested.size());
        EXPECT_EQ(view.texts.count(kDownloading), row.requested.size());
    }
}

TEST_F(UpdateServersTest, ErrorAnswersSayWhatTheServerSaid) {
    struct Row {
        const char* name;
        QByteArray path;
        QString shown;
        QString stored;
    };
    const Row rows[] = {
        {"404", "/missing.html",
         failureDisplayText(QStringLiteral("服务器返回 404 Not Found,请稍后重试。"), kOldNotice),
         kOldNotice},
        {"503", "/maintenance",
         failureDisplayText(
             QStringLiteral("服务器返回 503 Service Temporarily Unavailable,请稍后重试。"),
             kOldNotice),
         kOldNotice},
        {"503 holding a notice", "/maintenance-notice",
         QStringLiteral("最新版本: 3.2\r\n\r\n维护中"),
         QStringLiteral("<ver>3.2</ver><info>维护中</info>")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        folder.store(kOldNotice);
        pointAt(row.path);
        const FakeView view = folder.check();
        EXPECT_EQ(view.shown(), row.shown);
        EXPECT_EQ(folder.stored(), row.stored);
    }
}

// A second web server that answers only requests naming its own host and port: a followed
// redirect must name the place it leads to, not the first one.
TEST_F(UpdateServersTest, RedirectToAnotherHostSendsThatHostsOwnHostPiece) {
    SupportNginx other(QStringLiteral(R"(
        if ($http_host != "localhost:@PORT@") { return 421; }
    )"));
    ASSERT_TRUE(other.isRunning()) << other.error().toStdString();
    other.writePage(QStringLiteral("/notice.html"), utf8Page());
    other.writePage(QStringLiteral("/login.html"),
                    htmlPage("请先登录", "<meta charset=\"utf-8\">"));
    const QString elsewhere = QStringLiteral("http://localhost:%1").arg(other.port());
    SupportNginx first(QStringLiteral(R"(
        location = /moved { return 302 @ELSEWHERE@/notice.html; }
        location = /portal { return 302 @ELSEWHERE@/login.html; }
        location = /same-host { return 302 /empty.html; }
    )")
                           .replace(QStringLiteral("@ELSEWHERE@"), elsewhere));
    ASSERT_TRUE(first.isRunning()) << first.error().toStdString();
    first.writePage(QStringLiteral("/empty.html"), htmlPage("nothing"));

    struct Row {
        const char* name;
        QByteArray path;
        QString shown;
        QString stored;
    };
    const Row rows[] = {
        {"the page moved to another host", "/moved", kDisplay, kNotice},
        // A network that wants a login sends every request to its own page.
        {"a login page on another host", "/portal",
         failureDisplayText(QStringLiteral("找不到更新内容:请求被转到了 %1/login.html,"
                                           "可能需要先登录网络。")
                                .arg(elsewhere),
                            kOldNotice),
         kOldNotice},
        {"a page without notice on the same host", "/same-host",
         failureDisplayText(kReasonNoNotice, kOldNotice), kOldNotice},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        folder.store(kOldNotice);
        setUpdateEndpointForTests(
            UpdateEndpoint{QStringLiteral("127.0.0.1"), first.port(), 5000, row.path});
        const FakeView view = folder.check();
        EXPECT_EQ(view.shown(), row.shown);
        EXPECT_EQ(folder.stored(), row.stored);
    }
    QTest::qWait(200);
    EXPECT_TRUE(other.requests().contains("GET /notice.html 200"));
    EXPECT_FALSE(other.requests().join('\n').contains(" 421"))
        << other.requests().join('\n').toStdString();
}

// TLS servers with certificates from a CA made here; the checks trust that CA alone.
class UpdateTlsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!QStandardPaths::findExecutable(QStringLiteral("openssl")).isEmpty())
            pki = new TestPki;
    }
    static void TearDownTestSuite() {
        delete pki;
        pki = nullptr;
    }
    void SetUp() override {
        if (SupportNginx::binary().isEmpty())
            GTEST_SKIP() << "nginx is not installed (scripts/deps installs it)";
        if (!pki)
            GTEST_SKIP() << "openssl is not installed (scripts/deps installs it)";
        ASSERT_TRUE(pki->ok()) << pki->error().toStdString();
    }
    void TearDown() override { setUpdateEndpointForTests(std::nullopt); }

    // An nginx over TLS with the certificate given, serving the notice page.
    std::unique_ptr<SupportNginx> tlsServer(TestPki::Kind certificate,
                                            const QString& block = {}) const {
        auto server = std::make_unique<SupportNginx>(
            QStringLiteral("ssl_certificate %1; ssl_certificate_key %2;\n")
                    .arg(pki->certificate(certificate), pki->key()) +
                block,
            QStringLiteral("ssl"));
        if (server->isRunning())
            server->writePage(QStringLiteral("/notice.html"), utf8Page());
        return server;
    }
    static void pointAt(const QString& scheme, const QString& host, quint16 port,
                        const QByteArray& path) {
        UpdateEndpoint endpoint{host, port, 5000, path};
        endpoint.scheme = scheme;
        setUpdateEndpointForTests(endpoint);
    }

    static TestPki* pki;
    ProxyEnvironment direct;
    // The CA alone is trusted: the system's store stays out.
    TempDir noCertificates;
    ScopedEnv certFile{"SSL_CERT_FILE", pki ? pki->caFile().toLocal8Bit() : QByteArray()};
    ScopedEnv certDir{"SSL_CERT_DIR", noCertificates.path().toLocal8Bit()};
    CheckFolder folder;
};

TestPki* UpdateTlsTest::pki = nullptr;

TEST_F(UpdateTlsTest, HttpsPageIsFetchedOverAVerifiedConnection) {
    const auto server = tlsServer(TestPki::Good);
    ASSERT_TRUE(server->isRunning()) << server->error().toStdString();
    for (const QString& host : {QStringLiteral("localhost"), QStringLiteral("127.0.0.1")}) {
        SCOPED_TRACE(host.toStdString());
        folder.store(QString());
        pointAt(QStringLiteral("https"), host, server->port(), "/notice.html");
        const FakeView view = folder.check();
        EXPECT_EQ(view.texts, QStringList({kConnecting, kDownloading, kAnalysing, kDisplay}));
        EXPECT_EQ(folder.stored(), kNotice);
    }
}

// Each certificate that can't be trusted ends the check with the cause, before any request.
TEST_F(UpdateTlsTest, CertificateThatFailsShowsWhyAndKeepsTheOldNotice) {
    const auto wrongName = tlsServer(TestPki::WrongName);
    const auto selfSigned = tlsServer(TestPki::SelfSigned);
    const auto expired = tlsServer(TestPki::Expired);
    for (const auto* server : {wrongName.get(), selfSigned.get(), expired.get()})
        ASSERT_TRUE(server->isRunning()) << server->error().toStdString();
    SupportNginx plain(QString{});
    ASSERT_TRUE(plain.isRunning()) << plain.error().toStdString();
    struct Row {
        const char* name;
        quint16 port;
        QString reason;
    };
    const Row rows[] = {
        {"a certificate for another name", wrongName->port(),
         QStringLiteral("无法验证服务器证书: 证书不属于 localhost。")},
        {"a self-signed certificate", selfSigned->port(),
         QStringLiteral("无法验证服务器证书: 证书的签发者不受信任。")},
        {"an expired certificate", expired->port(),
         QStringLiteral("无法验证服务器证书: 证书已过期。")},
        {"a server that speaks no TLS", plain.port(),
         QStringLiteral("无法建立安全连接: 服务器的回答不是 TLS。")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        folder.store(kOldNotice);
        pointAt(QStringLiteral("https"), QStringLiteral("localhost"), row.port, "/notice.html");
        const FakeView view = folder.check();
        // The handshake belongs to connecting: no request goes out, no download starts.
        EXPECT_EQ(view.texts,
                  QStringList({kConnecting, failureDisplayText(row.reason, kOldNotice)}));
        EXPECT_EQ(folder.stored(), kOldNotice);
    }
    QTest::qWait(200);
    EXPECT_TRUE(wrongName->requests().isEmpty());
    EXPECT_TRUE(selfSigned->requests().isEmpty());
    EXPECT_TRUE(expired->requests().isEmpty());
}

// A page without a length runs until the close: over TLS only the closing message makes it
// whole; a connection that just ends may have lost the rest.
TEST_F(UpdateTlsTest, PageUntilTheCloseNeedsTheTlsClosingMessage) {
    struct Row {
        const char* mode;
        QString shown;
    };
    const Row rows[] = {
        {"notify", failureDisplayText(kReasonNoNotice, kOldNotice)},
        {"cut", failureDisplayText(QString(), kOldNotice)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.mode);
        PythonTlsServer server(pki->certificate(TestPki::Good), pki->key(),
                               QString::fromLatin1(row.mode));
        ASSERT_NE(server.port(), 0);
        folder.store(kOldNotice);
        pointAt(QStringLiteral("https"), QStringLiteral("localhost"), server.port(), "/");
        const FakeView view = folder.check();
        EXPECT_EQ(view.shown(), row.shown);
        EXPECT_EQ(folder.stored(), kOldNotice);
    }
}

// http moves on to https, as nearly every host does; https never steps down to http.
TEST_F(UpdateTlsTest, RedirectsToHttpsAreFollowedAndBackToHttpRefused) {
    const auto secure = tlsServer(TestPki::Good, QStringLiteral(R"(
        location = /down { return 301 http://localhost:1/notice.html; }
    )"));
    ASSERT_TRUE(secure->isRunning()) << secure->error().toStdString();
    SupportNginx plain(QStringLiteral(R"(
        location = /up { return 301 https://localhost:%1/notice.html; }
    )")
                           .arg(secure->port()));
    ASSERT_TRUE(plain.isRunning()) << plain.error().toStdString();

    folder.store(kOldNotice);
    pointAt(QStringLiteral("http"), QStringLiteral("127.0.0.1"), plain.port(), "/up");
    FakeView view = folder.check();
    EXPECT_EQ(view.shown(), kDisplay);
    EXPECT_EQ(folder.stored(), kNotice);

    folder.store(kOldNotice);
    pointAt(QStringLiteral("https"), QStringLiteral("localhost"), secure->port(), "/down");
    view = folder.check();
    EXPECT_EQ(
        view.shown(),
        failureDisplayText(
            QStringLiteral("更新页面已转移到 http://localhost:1/notice.html,本工具无法访问。"),
            kOldNotice));
    EXPECT_EQ(folder.stored(), kOldNotice);
}

// A proxy as the only way out: the name of the plain update host resolves only in the proxy's
// own hosts file, so a check that doesn't use the proxy can't get there. The https page (its
// certificate names localhost) goes through the proxy's tunnel, as the proxy's log shows.
TEST_F(UpdateTlsTest, ProxyIsTheWayOutForHttpAndHttps) {
    if (SupportSquid::binary().isEmpty())
        GTEST_SKIP() << "squid is not installed (scripts/deps installs it)";
    SupportSquid squid("127.0.0.1 notice.r8ired.test localhost\n");
    ASSERT_TRUE(squid.isRunning()) << squid.error().toStdString();
    SupportSquid guarded("127.0.0.1 notice.r8ired.test localhost\n", "alice", "s3cret");
    ASSERT_TRUE(guarded.isRunning()) << guarded.error().toStdString();
    const auto secure = tlsServer(TestPki::Good);
    ASSERT_TRUE(secure->isRunning()) << secure->error().toStdString();
    SupportNginx plain(QString{});
    ASSERT_TRUE(plain.isRunning()) << plain.error().toStdString();
    plain.writePage(QStringLiteral("/notice.html"), utf8Page());
    const QByteArray closedProxy =
        "http://127.0.0.1:" + QByteArray::number(SupportHttpServer::closedPort());
    const auto refused = [](quint16 port, const QString& cause) {
        return failureDisplayText(
            QStringLiteral("无法通过代理服务器 127.0.0.1:%1 连接: %2。").arg(port).arg(cause),
            kOldNotice);
    };

    struct Row {
        const char* name;
        QByteArray proxy;
        QString scheme;
        quint16 port;
        QString shown;
    };
    const Row rows[] = {
        {"http", squid.address(), "http", plain.port(), kDisplay},
        {"https through CONNECT", squid.address(), "https", secure->port(), kDisplay},
        {"http, the proxy's user", guarded.address("alice:s3cret"), "http", plain.port(), kDisplay},
        {"https, the proxy's user", guarded.address("alice:s3cret"), "https", secure->port(),
         kDisplay},
        {"http without the user the proxy wants", guarded.address(), "http", plain.port(),
         refused(guarded.port(), QStringLiteral("407 Proxy Authentication Required"))},
        {"without the proxy", {}, "http", plain.port(), failureDisplayText({}, kOldNotice)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const ProxyEnvironment proxies(row.proxy, row.proxy);
        folder.store(kOldNotice);
        pointAt(row.scheme,
                row.scheme == u"https" ? QStringLiteral("localhost")
                                       : QStringLiteral("notice.r8ired.test"),
                row.port, "/notice.html");
        const FakeView view = folder.check();
        EXPECT_EQ(view.shown(), row.shown);
    }
    // The https request without the proxy's user, and a proxy that isn't there: the Reason
    // names the proxy and the cause.
    for (const QByteArray& proxy : {guarded.address(), closedProxy}) {
        SCOPED_TRACE(proxy.toStdString());
        const ProxyEnvironment proxies(proxy, proxy);
        folder.store(kOldNotice);
        pointAt(QStringLiteral("https"), QStringLiteral("localhost"), secure->port(),
                "/notice.html");
        const QString shown = folder.check().shown();
        const QString prefix = QStringLiteral("下载出错,请重试...\r\n无法通过代理服务器 ") +
                               QString::fromLatin1(proxy.mid(7)) + QStringLiteral(" 连接: ");
        EXPECT_TRUE(shown.startsWith(prefix)) << shown.toStdString();
    }
    // What the proxies saw: the absolute-form request for http, the tunnel for https.
    const QByteArray plainUrl =
        "http://notice.r8ired.test:" + QByteArray::number(plain.port()) + "/notice.html";
    const QByteArray tunnel = "localhost:" + QByteArray::number(secure->port());
    QList<QByteArray> seen;
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            seen = squid.requests();
            return seen.size() >= 2;
        },
        5000));
    EXPECT_EQ(seen, QList<QByteArray>({"GET " + plainUrl + " 200", "CONNECT " + tunnel + " 200"}));

    // no_proxy sends a host past the proxy, here one that isn't there.
    const ProxyEnvironment bypass(closedProxy, closedProxy, "localhost, .example.org");
    folder.store(kOldNotice);
    pointAt(QStringLiteral("https"), QStringLiteral("localhost"), secure->port(), "/notice.html");
    EXPECT_EQ(folder.check().shown(), kDisplay);
}

} // namespace
