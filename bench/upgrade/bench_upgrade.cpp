// The upgrade's conversion of old files: sections "MUSIC" and "MAP" of N numbered keys each,
// converted into "CONFIG", beside the floor of reading the file once and writing it once.
#include "config/CIniFile.h"
#include "config/ConfigUpgrade.h"

#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

namespace {

QByteArray oldConfig(int keys) {
    QByteArray text;
    for (const char* section : {"MUSIC", "MAP"}) {
        text += QByteArray("[") + section + "]\r\n";
        for (int i = 1; i <= keys; ++i)
            text += QByteArray::number(i) + "=" + QByteArray::number(30000 + i) + "\r\n";
    }
    return text;
}

void writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    f.write(bytes);
}

// Answers Yes to the conversion only.
class ConvertOnly : public UpgradePrompter {
public:
    bool ask(const QString& question) override { return question.contains("转换"); }
    void inform(const QString&) override {}
    void warn(const QString&) override {}
};

void ConvertOldSections(benchmark::State& state) {
    QTemporaryDir dir;
    const QString path = dir.filePath("kaplet.cfg");
    const QByteArray original = oldConfig(int(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        writeFile(path, original);
        CIniFile ini;
        ini.setIniFileName(path);
        ConvertOnly prompter;
        state.ResumeTiming();
        runConfigUpgrade(ini, prompter);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0) * 2);
}

// Floor: read the whole file once and write it back once.
void FloorReadAndWriteOnce(benchmark::State& state) {
    QTemporaryDir dir;
    const QString path = dir.filePath("kaplet.cfg");
    writeFile(path, oldConfig(int(state.range(0))));
    for (auto _ : state) {
        QFile in(path);
        in.open(QIODevice::ReadOnly);
        QByteArray bytes = in.readAll();
        in.close();
        writeFile(path, bytes);
        benchmark::DoNotOptimize(bytes);
    }
}

} // namespace

BENCHMARK(ConvertOldSections)->Arg(2000)->Arg(20000)->Unit(benchmark::kMillisecond);
BENCHMARK(FloorReadAndWriteOnce)->Arg(2000)->Arg(20000)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
