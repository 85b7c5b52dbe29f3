// The update check on pages of growing size, served by the local test server.
// Floors: the same page fetched with blocking POSIX calls (connect, send, recv until the end),
// and, for the notice processing alone, one search for "t8inf" in the same bytes.
#include "tests/support/SupportHttpServer.h"
#include "tests/support/TempDir.h"
#include "update/HttpResponse.h"
#include "update/UpdateCheck.h"
#include "update/UpdateNotice.h"

#include <QCoreApplication>
#include <benchmark/benchmark.h>

#include <algorithm>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

QByteArray pageOf(qsizetype size) {
    QByteArray body(size, 'x');
    body += "&lt;t8inf&gt;&lt;ver&gt;1.2&lt;/ver&gt;&lt;info&gt;a&lt;br&gt;b&lt;/info&gt;&lt;/"
            "t8inf&gt;";
    return HttpReply::response(body, "text/html; charset=utf-8");
}

// The same page sent chunked, in chunks of piece bytes.
QByteArray chunkedPageOf(qsizetype size, qsizetype piece) {
    const QByteArray whole = pageOf(size);
    const qsizetype bodyStart = whole.indexOf("\r\n\r\n") + 4;
    QByteArray page = whole.left(bodyStart).replace("Content-Length", "X-Length");
    page.insert(page.size() - 2, "Transfer-Encoding: chunked\r\n");
    const QByteArray body = whole.mid(bodyStart);
    page.reserve(page.size() + body.size() * 2);
    for (qsizetype at = 0; at < body.size(); at += piece) {
        const qsizetype n = std::min(piece, body.size() - at);
        page += QByteArray::number(n, 16) + "\r\n" + body.mid(at, n) + "\r\n";
    }
    return page + "0\r\n\r\n";
}

class NullView : public UpdateView {
public:
    void setInfoText(const QString& text) override { last = text; }
    void informNewNotice() override {}
    QString last;
};

void BM_UpdateCheck(benchmark::State& state) {
    SupportHttpServer server;
    const QByteArray page = pageOf(state.range(0));
    server.setReply(HttpReply().send(page));
    setUpdateEndpointForTests(UpdateEndpoint{"127.0.0.1", server.port(), 10000});
    TempDir dir;
    UpdateCheck check(dir.path() + "/");
    for (auto _ : state) {
        NullView view;
        check.cmDetect_Click(view);
        benchmark::DoNotOptimize(view.last);
    }
    setUpdateEndpointForTests(std::nullopt);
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
        if (!view.last.startsWith(QStringLiteral("最新版本: 1.2")))
            state.SkipWithError("the notice was not found");
        benchmark::DoNotOptimize(view.last);
    }
    setUpdateEndpointForTests(std::nullopt);
    state.SetBytesProcessed(state.iterations() * page.size());
}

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
    const QByteArray page = pageOf(state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(extractNotice(page));
    state.SetBytesProcessed(state.iterations() * page.size());
}

void BM_FloorSearch(benchmark::State& state) {
    const QByteArray page = pageOf(state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(page.indexOf("t8inf"));
    state.SetBytesProcessed(state.iterations() * page.size());
}

} // namespace

BENCHMARK(BM_UpdateCheck)->Arg(16 << 10)->Arg(1 << 20)->Arg(4 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UpdateCheckChunked)
    ->Args({1 << 20, 16})
    ->Args({3 << 20, 16})
    ->Args({1 << 20, 4096})
    ->Args({3 << 20, 4096})
    ->Unit(benchmark::kMillisecond);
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
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
