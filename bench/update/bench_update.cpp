// The update check on pages of growing size, served by the local test server, and the 3 MB page
// from nginx over http and over https (a CA made for the run).
// Floors: the same page fetched with blocking POSIX calls (connect, send, recv until the end;
// over https the same through a blocking OpenSSL session with the same verification), and, for
// the notice processing alone, one search for "t8inf" in the same bytes.
#include "tests/support/SupportHttpServer.h"
#include "tests/support/SupportNet.h"
#include "tests/support/SupportNginx.h"
#include "tests/support/TempDir.h"
#include "update/HttpResponse.h"
#include "update/UpdateCheck.h"
#include "update/UpdateNotice.h"

#include <QCoreApplication>
#include <benchmark/benchmark.h>

#include <openssl/ssl.h>

#include <algorithm>
#include <memory>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The filler comes first and the notice comes last, so a search for the notice walks nearly all of
// the body. For example, bodyOf(16 << 10) is 16,384 'x' bytes followed by the entity-escaped t8inf
// block holding version 1.2.
QByteArray bodyOf(qsizetype size) {
    QByteArray body(size, 'x');
    body += "&lt;t8inf&gt;&lt;ver&gt;1.2&lt;/ver&gt;&lt;info&gt;a&lt;br&gt;b&lt;/info&gt;&lt;/"
            "t8inf&gt;";
    return body;
}

// These are the response bytes that HttpReply::response builds around the body. The local server
// sends them, and the extract and search benchmarks scan them as they stand, headers included.
QByteArray pageOf(qsizetype size) {
    return HttpReply::response(bodyOf(size), "text/html; charset=utf-8");
}

// nginx serving /page.html, 3 MB, over http and over https, started once for the run.
struct NginxServers {
    // pki is declared before secure, and members are built in declaration order, so pki exists
    // when secure's configuration reads its certificate and key.
    TestPki pki;
    // SSL_CERT_DIR is pointed at this folder instead of the system's, so verification depends on
    // the CA file set in the constructor.
    TempDir noCertificates;
    SupportNginx plain{QString()};
    SupportNginx secure{QStringLiteral("ssl_certificate %1; ssl_certificate_key %2;\n")
                            .arg(pki.certificate(TestPki::Good), pki.key()),
                        QStringLiteral("ssl")};
    // Both servers get the same 3 MB body (3 << 20 = 3,145,728 filler bytes plus the notice), so
    // http and https differ only in transport.
    NginxServers() {
        plain.writePage(QStringLiteral("/page.html"), bodyOf(3 << 20));
        secure.writePage(QStringLiteral("/page.html"), bodyOf(3 << 20));
        // These variables are set before any benchmark opens a TLS session, so
        // SSL_CTX_set_default_verify_paths in the floor finds the run's CA through them.
        qputenv("SSL_CERT_FILE", pki.caFile().toLocal8Bit());
        qputenv("SSL_CERT_DIR", noCertificates.path().toLocal8Bit());
    }
};

// The servers are built on the first call only and are then shared by both nginx benchmarks and
// both of their args.
NginxServers& nginxServers() {
    static NginxServers servers;
    return servers;
}

// The same page sent chunked, in chunks of piece bytes.
QByteArray chunkedPageOf(qsizetype size, qsizetype piece) {
    const QByteArray whole = pageOf(size);
    // This is the offset just past the blank line that ends the headers; everything from there on
    // is the body.
    const qsizetype bodyStart = whole.indexOf("\r\n\r\n") + 4;
    // The length header is renamed rather than removed, so it no longer gives the length while the
    // header block keeps its shape, still ending in "\r\n\r\n".
    QByteArray page = whole.left(bodyStart).replace("Content-Length", "X-Length");
    // The insertion goes before the final "\r\n", so the new header joins the header block instead
    // of the body.
    page.insert(page.size() - 2, "Transfer-Encoding: chunked\r\n");
    const QByteArray body = whole.mid(bodyStart);
    // Doubling the size is enough even for 16-byte pieces, where each chunk adds "10\r\n" and
    // "\r\n", which is 6 bytes of framing per 16 of data.
    page.reserve(page.size() + body.size() * 2);
    for (qsizetype at = 0; at < body.size(); at += piece) {
        // The last chunk takes whatever is left. For example, a 40-byte body in 16-byte pieces is
        // sent as chunks of sizes 10, 10 and 8, written in hexadecimal.
        const qsizetype n = std::min(piece, body.size() - at);
        page += QByteArray::number(n, 16) + "\r\n" + body.mid(at, n) + "\r\n";
    }
    // A zero-size chunk and an empty trailer end the body.
    return page + "0\r\n\r\n";
}

// NullView is a view without a window. It keeps only the last info text, so the loop can check the
// result and keep it from being optimised away.
class NullView : public UpdateView {
public:
    void setInfoText(const QString& text) override { last = text; }
    void informNewNotice() override {}
    QString last;
};

// The server, the endpoint and the UpdateCheck are set up once; each iteration times one whole
// cmDetect_Click against the local server.
void BM_UpdateCheck(benchmark::State& state) {
    SupportHttpServer server;
    const QByteArray page = pageOf(state.range(0));
    server.setReply(HttpReply().send(page));
    setUpdateEndpointForTests(UpdateEndpoint{"127.0.0.1", server.port(), 10000});
    TempDir dir;
    // The working folder is passed with a trailing "/", and it is a fresh temporary folder for
    // each benchmark.
    UpdateCheck check(dir.path() + "/");
    for (auto _ : state) {
        NullView view;
        check.cmDetect_Click(view);
        benchmark::DoNotOptimize(view.last);
    }
    // Clearing the endpoint stops the test endpoint from carrying over into later benchmarks.
    setUpdateEndpointForTests(std::nullopt);
    // The counted bytes are the whole page, headers included.
    state.SetBytesProcessed(state.iterations() * page.size());
}

// The whole check of a chunked page: args are the page size and the chunk size.
void BM_UpdateCheckChunked(benchmark::State& state) {
    SupportHttpServer server;
    const QByteArray page = chunkedPageOf(state.range(0), state.range(1));
    server.setReply(HttpReply().send(page));
    setUpdateEndpointForTests(UpdateEndpoint{"127.0.0.1", server.port(), 10000});
    TempDir dir;
    UpdateCheck check(dir.path() + "/");
    for (auto _ : state) {
        NullView view;
        check.cmDetect_Click(view);
        // A check that returns without finding the notice, for example because the chunks were
        // rejoined wrongly, marks the run as an error instead of timing it.
        if (!view.last.startsWith(QStringLiteral("最新版本: 1.2")))
            state.SkipWithError("the notice was not found");
        benchmark::DoNotOptimize(view.last);
    }
    setUpdateEndpointForTests(std::nullopt);
    state.SetBytesProcessed(state.iterations() * page.size());
}

// The whole check of the 3 MB page from nginx: arg 0 over http, 1 over https.
void BM_UpdateCheckNginx(benchmark::State& state) {
    NginxServers& servers = nginxServers();
    const bool tls = state.range(0) != 0;
    SupportNginx& server = tls ? servers.secure : servers.plain;
    // When nginx failed to start, the benchmark is skipped before the endpoint is changed, so
    // there is nothing to restore.
    if (!server.isRunning()) {
        state.SkipWithError("nginx did not start");
        return;
    }
    // The host defaults to "localhost", and R8_BENCH_HOST can override it.
    UpdateEndpoint endpoint{qEnvironmentVariable("R8_BENCH_HOST", "localhost"), server.port(),
                            10000, "/page.html"};
    endpoint.scheme = tls ? "https" : "http";
    setUpdateEndpointForTests(endpoint);
    TempDir dir;
    UpdateCheck check(dir.path() + "/");
    for (auto _ : state) {
        NullView view;
        check.cmDetect_Click(view);
        if (!view.last.startsWith(QStringLiteral("最新版本: 1.2")))
            state.SkipWithError("the notice was not found");
    }
    setUpdateEndpointForTests(std::nullopt);
    // Only the 3 MB body is counted here, since nginx builds its own headers.
    state.SetBytesProcessed(state.iterations() * bodyOf(3 << 20).size());
}

// Floor: the same page with blocking calls, over https through one OpenSSL session per fetch
// with the same verification of the certificate and the name.
void BM_FloorBlockingFetchNginx(benchmark::State& state) {
    NginxServers& servers = nginxServers();
    const bool tls = state.range(0) != 0;
    SupportNginx& server = tls ? servers.secure : servers.plain;
    // The floor connects straight to the loopback address, with no name lookup.
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(server.port());
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // "Connection: close" makes nginx end the connection after the page, which is what ends the
    // read loops.
    const char request[] =
        "GET /page.html HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n";
    for (auto _ : state) {
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to);
        QByteArray received;
        char buf[64 * 1024];
        if (tls) {
            // A new context and session are made for every fetch, so their cost counts in the
            // floor just as in the check.
            SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
            SSL_CTX_set_default_verify_paths(ctx);
            SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
            SSL* ssl = SSL_new(ctx);
            // SNI and the certificate's name check both use "localhost", matching the name the
            // certificate is verified against.
            SSL_set_tlsext_host_name(ssl, "localhost");
            SSL_set1_host(ssl, "localhost");
            SSL_set_fd(ssl, fd);
            if (SSL_connect(ssl) != 1)
                state.SkipWithError("the TLS handshake failed");
            SSL_write(ssl, request, sizeof request - 1);
            int n;
            // Reading stops once SSL_read returns zero or less, which includes the server closing
            // the connection.
            while ((n = SSL_read(ssl, buf, sizeof buf)) > 0)
                received.append(buf, n);
            SSL_free(ssl);
            SSL_CTX_free(ctx);
        } else {
            ::send(fd, request, sizeof request - 1, 0);
            ssize_t n;
            while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0)
                received.append(buf, n);
        }
        ::close(fd);
        // Finding "t8inf" confirms that the end of the page arrived.
        if (!received.contains("t8inf"))
            state.SkipWithError("the page did not arrive");
        benchmark::DoNotOptimize(received);
    }
    state.SetBytesProcessed(state.iterations() * bodyOf(3 << 20).size());
}

// The argument order matches BM_UpdateCheckChunked, so its cost can be set against the whole
// check's cost for the same framing.
void BM_RemoveChunkedFraming(benchmark::State& state) {
    const QByteArray page = chunkedPageOf(state.range(0), state.range(1));
    for (auto _ : state)
        benchmark::DoNotOptimize(removeChunkedFraming(page));
    state.SetBytesProcessed(state.iterations() * page.size());
}

// Floor of the framing removal: one copy of the same bytes.
void BM_FloorCopy(benchmark::State& state) {
    const QByteArray page = chunkedPageOf(state.range(0), state.range(1));
    for (auto _ : state) {
        // Constructing from a pointer and a size copies every byte once.
        QByteArray copy(page.constData(), page.size());
        benchmark::DoNotOptimize(copy);
    }
    state.SetBytesProcessed(state.iterations() * page.size());
}

void BM_FloorBlockingFetch(benchmark::State& state) {
    SupportHttpServer server;
    const QByteArray page = pageOf(state.range(0));
    server.setReply(HttpReply().send(page));
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(server.port());
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The request has no "Connection: close". The read loop ends only when the server closes the
    // connection or recv fails.
    for (auto _ : state) {
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to);
        const char request[] = "GET / HTTP/1.1\r\n\r\n";
        ::send(fd, request, sizeof request - 1, 0);
        QByteArray received;
        char buf[64 * 1024];
        ssize_t n;
        while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0)
            received.append(buf, n);
        ::close(fd);
        benchmark::DoNotOptimize(received);
    }
    state.SetBytesProcessed(state.iterations() * page.size());
}

void BM_ExtractNotice(benchmark::State& state) {
    // The notice is extracted from the whole response, headers included.
    const QByteArray page = pageOf(state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(extractNotice(page));
    state.SetBytesProcessed(state.iterations() * page.size());
}

void BM_FloorSearch(benchmark::State& state) {
    const QByteArray page = pageOf(state.range(0));
    // Because the notice sits at the end, this single search scans almost the entire page.
    for (auto _ : state)
        benchmark::DoNotOptimize(page.indexOf("t8inf"));
    state.SetBytesProcessed(state.iterations() * page.size());
}

} // namespace

// The page sizes are 16 KiB, 1 MiB and 4 MiB.
BENCHMARK(BM_UpdateCheck)->Arg(16 << 10)->Arg(1 << 20)->Arg(4 << 20)->Unit(benchmark::kMillisecond);
// 16-byte chunks cost the most framing per byte; 4096-byte chunks cost little.
BENCHMARK(BM_UpdateCheckChunked)
    ->Args({1 << 20, 16})
    ->Args({3 << 20, 16})
    ->Args({1 << 20, 4096})
    ->Args({3 << 20, 4096})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UpdateCheckNginx)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FloorBlockingFetchNginx)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RemoveChunkedFraming)
    ->Args({1 << 20, 16})
    ->Args({3 << 20, 16})
    ->Args({3 << 20, 4096})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FloorCopy)->Args({3 << 20, 16})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FloorBlockingFetch)
    ->Arg(16 << 10)
    ->Arg(1 << 20)
    ->Arg(4 << 20)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExtractNotice)->Arg(16 << 10)->Arg(1 << 20)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FloorSearch)->Arg(16 << 10)->Arg(1 << 20)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
    // The application object is built before any benchmark runs and lives for the whole run.
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
