// The upgrade's loop: GetIniKey of "1".."N" over a section of N numbered keys, each read
// revalidating the file, beside the floor of reading the file once with QFile.
#include "config/CIniFile.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>

namespace {

QString makeFile(const QTemporaryDir& dir, int keys) {
    QByteArray text = "\xFF\xFE";
    QString body = "[MUSIC]\r\n";
    for (int i = 1; i <= keys; ++i)
        body += QString::number(i) + "=" + QString::number(30000 + i) + "\r\n";
    text.append(reinterpret_cast<const char*>(body.utf16()), body.size() * 2);
    const QString path = dir.filePath(QString("kaplet-%1.cfg").arg(keys));
    QFile f(path);
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    f.write(text);
    return path;
}

// A new modification time (an hour back, as the launcher left it) makes the next read parse
// again, so every iteration pays for one parse like a real run of the upgrade.
void touch(const QString& path, long nanos) {
    const timespec t{time(nullptr) - 3600, nanos % 1'000'000'000};
    const timespec times[2] = {t, t};
    ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0);
}

void GetIniKeyOfEveryNumberedKey(benchmark::State& state) {
    QTemporaryDir dir;
    const int keys = int(state.range(0));
    const QString path = makeFile(dir, keys);
    CIniFile ini;
    ini.setIniFileName(path);
    long round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        touch(path, ++round);
        state.ResumeTiming();
        for (int i = 1; i <= keys; ++i)
            benchmark::DoNotOptimize(ini.GetIniKey("MUSIC", QString::number(i)));
    }
    state.SetItemsProcessed(state.iterations() * keys);
}

// The same loop on a file already parsed: the cost of the lookups and their stat calls alone.
void GetIniKeyOfEveryNumberedKeyUnchangedFile(benchmark::State& state) {
    QTemporaryDir dir;
    const int keys = int(state.range(0));
    const QString path = makeFile(dir, keys);
    touch(path, 0);
    CIniFile ini;
    ini.setIniFileName(path);
    for (auto _ : state) {
        for (int i = 1; i <= keys; ++i)
            benchmark::DoNotOptimize(ini.GetIniKey("MUSIC", QString::number(i)));
    }
    state.SetItemsProcessed(state.iterations() * keys);
}

void FloorReadFileOnce(benchmark::State& state) {
    QTemporaryDir dir;
    const QString path = makeFile(dir, int(state.range(0)));
    for (auto _ : state) {
        QFile f(path);
        f.open(QIODevice::ReadOnly);
        benchmark::DoNotOptimize(f.readAll());
    }
}

BENCHMARK(GetIniKeyOfEveryNumberedKey)->Arg(2000)->Arg(20000)->Unit(benchmark::kMillisecond);
BENCHMARK(GetIniKeyOfEveryNumberedKeyUnchangedFile)
    ->Arg(2000)
    ->Arg(20000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(FloorReadFileOnce)->Arg(2000)->Arg(20000)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
