// Reading the version record (CApp's constructor) from our own executable and from a 64 MiB
// file whose resource sits at its very end, each beside a floor that only reads the same file
// through in 1 MiB chunks: the least any search of an unknown container has to do.
#include "appinfo/CApp.h"

#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

namespace {

qint64 readThrough(const QString& fileName) {
    QFile file(fileName);
    qint64 total = 0;
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    QByteArray chunk(1 << 20, Qt::Uninitialized);
    for (qint64 got; (got = file.read(chunk.data(), chunk.size())) > 0;)
        total += got;
    return total;
}

// 64 MiB of filler, then the resource copied out of our executable.
QString bigFile(const QTemporaryDir& dir) {
    const QString name = dir.filePath("big.bin");
    const CApp own("/", R8_EXECUTABLE);
    QFile exe(R8_EXECUTABLE);
    exe.open(QIODevice::ReadOnly);
    const QByteArray exeBytes = exe.readAll();
    QByteArray key;
    for (char c : QByteArrayView("VS_VERSION_INFO"))
        key.append(c).append('\0');
    const qsizetype at = exeBytes.indexOf(key) - 6;
    QFile out(name);
    out.open(QIODevice::WriteOnly);
    const QByteArray filler(1 << 20, 'x');
    for (int i = 0; i < 64; ++i)
        out.write(filler);
    out.write(exeBytes.mid(at, 4096));
    return name;
}

void BM_VersionOfOurExecutable(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(CApp("/", R8_EXECUTABLE).FileVer());
}
BENCHMARK(BM_VersionOfOurExecutable)->Unit(benchmark::kMicrosecond);

void BM_FloorReadOurExecutable(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(readThrough(R8_EXECUTABLE));
}
BENCHMARK(BM_FloorReadOurExecutable)->Unit(benchmark::kMicrosecond);

void BM_VersionAtTheEndOf64MiB(benchmark::State& state) {
    QTemporaryDir dir;
    const QString name = bigFile(dir);
    for (auto _ : state)
        benchmark::DoNotOptimize(CApp("/", name).FileVer());
}
BENCHMARK(BM_VersionAtTheEndOf64MiB)->Unit(benchmark::kMillisecond);

void BM_FloorReadThrough64MiB(benchmark::State& state) {
    QTemporaryDir dir;
    const QString name = bigFile(dir);
    for (auto _ : state)
        benchmark::DoNotOptimize(readThrough(name));
}
BENCHMARK(BM_FloorReadThrough64MiB)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
