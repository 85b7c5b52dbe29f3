// ListPak over a folder of 2,000 data files with 1,000 directory entries each, beside a floor
// that opens each file, reads the trailer and then the whole directory in one read each, and
// closes it: the least any structural test has to do.
#include "datacheck/ListPak.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <map>
#include <random>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kFiles = 2000;
constexpr int kEntries = 1000;

void appendInt32(QByteArray& bytes, std::int32_t value) {
    for (int shift = 0; shift < 32; shift += 8)
        bytes.append(char((std::uint32_t(value) >> shift) & 0xFF));
}

// Stored data, then the directory (names of a few dozen bytes as entry tails), then the trailer.
QByteArray makePak(std::mt19937& random) {
    QByteArray bytes(4096 + int(random() % 4096), '\x5A');
    const auto directory = std::int32_t(bytes.size());
    for (int i = 0; i < kEntries; ++i) {
        const auto tail = std::uint8_t(8 + random() % 40);
        bytes.append(char(tail));
        bytes.append(char(random() % 3));
        appendInt32(bytes, std::int32_t(random() % std::uint32_t(directory)));
        appendInt32(bytes, 0);
        appendInt32(bytes, 0);
        bytes.append(int(tail) + 1, 'n');
    }
    appendInt32(bytes, directory);
    appendInt32(bytes, kEntries);
    bytes.append('\x12');
    return bytes;
}

struct Folder {
    QTemporaryDir dir;
    QStringList paths;
    std::vector<QByteArray> nativePaths;

    Folder() {
        std::mt19937 random(7);
        for (int i = 0; i < kFiles; ++i) {
            const QString path = dir.filePath(QStringLiteral("%1.pak").arg(i, 4, 10, QChar('0')));
            QFile file(path);
            if (file.open(QIODevice::WriteOnly))
                file.write(makePak(random));
            paths << path;
            nativePaths.push_back(QFile::encodeName(path));
        }
    }
};

Folder& folder() {
    static Folder instance;
    return instance;
}

void ListPakOverFolder(benchmark::State& state) {
    Folder& f = folder();
    for (auto _ : state) {
        int damaged = 0;
        for (const QString& path : f.paths)
            damaged += ListPak(path) != PakIntact;
        benchmark::DoNotOptimize(damaged);
        if (damaged != 0)
            state.SkipWithError("the generated files should all be intact");
    }
    state.SetItemsProcessed(state.iterations() * kFiles);
}

void FloorOpenTwoReadsClose(benchmark::State& state) {
    Folder& f = folder();
    for (auto _ : state) {
        std::int64_t sum = 0;
        for (const QByteArray& path : f.nativePaths) {
            const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
            const off_t length = ::lseek(fd, 0, SEEK_END);
            unsigned char trailer[9];
            ::pread(fd, trailer, 9, length - 9);
            std::int32_t directory;
            std::memcpy(&directory, trailer, 4);
            std::vector<unsigned char> bytes(std::size_t(length - 9 - directory));
            ::pread(fd, bytes.data(), bytes.size(), directory);
            sum += bytes[1];
            ::close(fd);
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kFiles);
}

BENCHMARK(ListPakOverFolder)->Unit(benchmark::kMillisecond);
BENCHMARK(FloorOpenTwoReadsClose)->Unit(benchmark::kMillisecond);

// Prints the ratio of the two figures after the usual table: wall time and CPU time, each the
// best of the repetitions, since other work on the machine only ever adds to them.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.run_type != Run::RT_Iteration || run.error_occurred)
                continue;
            Best& best = m_best[run.run_name.function_name];
            best.real = std::min(best.real, run.GetAdjustedRealTime());
            best.cpu = std::min(best.cpu, run.GetAdjustedCPUTime());
        }
        ConsoleReporter::ReportRuns(runs);
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        const auto listPak = m_best.find("ListPakOverFolder");
        const auto floor = m_best.find("FloorOpenTwoReadsClose");
        if (listPak == m_best.end() || floor == m_best.end())
            return;
        std::printf("ListPak / floor over %d files x %d entries: wall %.2fx, CPU %.2fx\n", kFiles,
                    kEntries, listPak->second.real / floor->second.real,
                    listPak->second.cpu / floor->second.cpu);
    }

private:
    struct Best {
        double real = std::numeric_limits<double>::max();
        double cpu = std::numeric_limits<double>::max();
    };
    std::map<std::string, Best> m_best;
};

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    folder(); // generate outside the timed runs
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
}
