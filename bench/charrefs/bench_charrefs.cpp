// DecodeCharRefs on text dense with references: distinct ones, repeated ones and cascades
// ("&#38;#38;#65;" takes three rounds). Floors: one pass copying the text unit by unit, the
// least any decoder does; and, on small sizes only, the transcription that rescans from the
// start after each replacement.
#include "update/TextDecoding.h"

#include "tests/update/CharRefsOracle.h"

#include <benchmark/benchmark.h>

namespace {

QString denseText(qsizetype units) {
    QString text;
    text.reserve(units + 32);
    for (int i = 0; text.size() < units; ++i) {
        switch (i % 4) {
        case 0: // a distinct CJK character each time round
            text += QStringLiteral("&#") + QString::number(0x4E00 + i % 20000) + u';';
            break;
        case 1:
            text += QStringLiteral("ab&#20013;");
            break;
        case 2:
            text += QStringLiteral("&#38;#38;#65;");
            break;
        default:
            text += QStringLiteral("&#6&#53;; x");
            break;
        }
    }
    text.truncate(units);
    return text;
}

void report(benchmark::State& state, const QString& text) {
    state.SetBytesProcessed(state.iterations() * text.size() * qsizetype(sizeof(QChar)));
    state.counters["KiB"] = double(text.size()) / 1024;
}

void BM_DecodeCharRefs(benchmark::State& state) {
    const QString text = denseText(state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(DecodeCharRefs(text));
    report(state, text);
}

void BM_FloorCopyEachUnit(benchmark::State& state) {
    const QString text = denseText(state.range(0));
    for (auto _ : state) {
        QString out;
        out.reserve(text.size());
        for (const QChar c : text)
            out.append(c);
        benchmark::DoNotOptimize(out);
    }
    report(state, text);
}

void BM_RescanTranscription(benchmark::State& state) {
    const QString text = denseText(state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(decodeCharRefsByRescan(text));
    report(state, text);
}

constexpr int64_t kKiB = 1024;

} // namespace

BENCHMARK(BM_DecodeCharRefs)->Arg(100 * kKiB)->Arg(1024 * kKiB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FloorCopyEachUnit)->Arg(100 * kKiB)->Arg(1024 * kKiB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RescanTranscription)->Arg(4 * kKiB)->Arg(16 * kKiB)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
