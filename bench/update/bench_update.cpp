// The update check on pages of growing size, served by the local test server.
// Floors: the same page fetched with blocking POSIX calls (connect, send, recv until the end),
// and, for the notice processing alone, one search for "t8inf" in the same bytes.
#include "tests/support/SupportHttpServer.h"
#include "tests/support/TempDir.h"
#include "update/UpdateCheck.h"
#include "update/UpdateNotice.h"

#include <QCoreApplication>
#include <benchmark/benchmark.h>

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
