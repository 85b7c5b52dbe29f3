// R8Ired --check over a warm game folder of 30,000 data files (10,000 in each of the three
// folders, a few dozen directory entries each), beside the plain read floor: list each
// folder, then open each data file, read its trailer and its directory in one read each, and
// close it. The check is timed in-process (the core, output thrown away) and, when
// R8_BENCH_EXE names the built executable, as the whole program a script would start.
#include "datacheck/HeadlessCheck.h"
#include "platform/FileServices.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <limits>
#include <map>
#include <random>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

constexpr int kFilesPerFolder = 10000;
constexpr int kFolders = 3;
constexpr int kEntries = 40;

void appendInt32(QByteArray& bytes, std::int32_t value) {
    for (int shift = 0; shift < 32; shift += 8)
        bytes.append(char((std::uint32_t(value) >> shift) & 0xFF));
}

QByteArray makePak(std::mt19937& random) {
    QByteArray bytes(512 + int(random() % 2048), '\x5A');
    const auto directory = std::int32_t(bytes.size());
    for (int i = 0; i < kEntries; ++i) {
        const auto tail = std::uint8_t(8 + random() % 24);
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

struct GameFolder {
    QTemporaryDir dir;
    QByteArray root;
    GameFolder() {
        root = QFile::encodeName(dir.path());
        std::mt19937 random(11);
        const char* subfolders[kFolders] = {"", "rnr_bg/", "rnr_music/"};
        for (const char* sub : subfolders) {
            QDir().mkpath(dir.filePath(QString::fromLatin1(sub)));
            for (int i = 0; i < kFilesPerFolder; ++i) {
                QFile file(dir.filePath(QStringLiteral("%1%2.%3")
                                            .arg(QLatin1String(sub))
                                            .arg(i, 5, 10, QChar('0'))
                                            .arg(i % 4 == 0 ? "t8n" : "pak")));
                if (file.open(QIODevice::WriteOnly))
                    file.write(makePak(random));
            }
        }
    }
};

GameFolder& gameFolder() {
    static GameFolder instance;
    return instance;
}

HeadlessConsole quietConsole(std::int64_t* written) {
    HeadlessConsole console;
    console.out = [written](QByteArrayView bytes) { *written += bytes.size(); };
    console.err = [written](QByteArrayView bytes) { *written += bytes.size(); };
    console.nowMs = [] { return std::int64_t(0); };
    console.stopSignal = [] { return 0; };
    console.nextRandom = [] { return 0.5f; };
    return console;
}

void HeadlessCheckInProcess(benchmark::State& state) {
    GameFolder& folder = gameFolder();
    const QByteArray root = QFile::encodeName(folder.dir.path());
    for (auto _ : state) {
        std::int64_t written = 0;
        // Opened once per check, as the command does.
        const int fd = openFolder(root);
        const int status = runHeadlessCheck(fd, root, {}, quietConsole(&written));
        ::close(fd);
        benchmark::DoNotOptimize(written);
        if (status != kCheckClean)
            state.SkipWithError("the generated files should all be intact");
    }
    state.SetItemsProcessed(state.iterations() * kFilesPerFolder * kFolders);
}

// The scan core alone under a host that does nothing: what the headless layer adds is the
// difference to HeadlessCheckInProcess.
class IdleHost : public ScanHost {
public:
    void setProgress(const ScanProgress&) override {}
    void appendEntry(const ScanEntry&) override { ++entries; }
    void processPendingMessages() override {}
    bool isStopRequested() const override { return false; }
    void setBusyPointer(bool) override {}
    int entries = 0;
};

void ScanCoreInProcess(benchmark::State& state) {
    const QString root = gameFolder().dir.path() + QLatin1Char('/');
    for (auto _ : state) {
        IdleHost host;
        DetectAllFolders(root, host);
        benchmark::DoNotOptimize(host.entries);
    }
    state.SetItemsProcessed(state.iterations() * kFilesPerFolder * kFolders);
}

// The whole program, as a script starts it: process start, libraries, scan, output.
void HeadlessCheckExecutable(benchmark::State& state) {
    const char* exe = std::getenv("R8_BENCH_EXE");
    if (!exe || ::access(exe, X_OK) != 0) {
        state.SkipWithError("R8_BENCH_EXE does not name the built R8Ired");
        return;
    }
    GameFolder& folder = gameFolder();
    double childCpuMs = 0;
    for (auto _ : state) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        char* argv[] = {const_cast<char*>(exe), const_cast<char*>("--check"), folder.root.data(),
                        nullptr};
        pid_t pid = 0;
        const int failed = posix_spawn(&pid, exe, &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        int status = 0;
        rusage usage{};
        if (failed != 0 || ::wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) ||
            WEXITSTATUS(status) != 0) {
            state.SkipWithError("R8Ired --check did not end with status 0");
            return;
        }
        childCpuMs += (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
                      (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
    }
    // The program's own CPU time: on a busy machine its wall time also holds the waits for a CPU.
    state.counters["child_cpu_ms"] =
        benchmark::Counter(childCpuMs, benchmark::Counter::kAvgIterations);
    state.SetItemsProcessed(state.iterations() * kFilesPerFolder * kFolders);
}

void FloorListOpenTwoReadsClose(benchmark::State& state) {
    GameFolder& folder = gameFolder();
    const QByteArray subfolders[kFolders] = {folder.root + '/', folder.root + "/rnr_bg/",
                                             folder.root + "/rnr_music/"};
    std::vector<unsigned char> bytes;
    for (auto _ : state) {
        std::int64_t sum = 0;
        for (const QByteArray& sub : subfolders) {
            DIR* dir = ::opendir(sub.constData());
            while (const dirent* entry = ::readdir(dir)) {
                if (entry->d_name[0] == '.')
                    continue;
                const QByteArray path = sub + entry->d_name;
                const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
                const off_t length = ::lseek(fd, 0, SEEK_END);
                unsigned char trailer[9];
                if (::pread(fd, trailer, 9, length - 9) != 9) {
                    ::close(fd);
                    continue;
                }
                std::int32_t directory;
                std::memcpy(&directory, trailer, 4);
                bytes.resize(std::size_t(length - 9 - directory));
                sum += ::pread(fd, bytes.data(), bytes.size(), directory);
                sum += bytes[1];
                ::close(fd);
            }
            ::closedir(dir);
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kFilesPerFolder * kFolders);
}

BENCHMARK(HeadlessCheckInProcess)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ScanCoreInProcess)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(HeadlessCheckExecutable)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(FloorListOpenTwoReadsClose)->Unit(benchmark::kMillisecond)->UseRealTime();

// Prints each figure's ratio to the floor after the usual table: wall and CPU time, each the
// best of the repetitions, since other work on the machine only ever adds to them.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.run_type != Run::RT_Iteration || run.error_occurred)
                continue;
            Best& best = m_best[run.run_name.function_name];
            best.real = std::min(best.real, run.GetAdjustedRealTime());
            // The executable's CPU time is the child's, in milliseconds like the table.
            const auto child = run.counters.find("child_cpu_ms");
            best.cpu = std::min(best.cpu, child != run.counters.end() ? double(child->second)
                                                                      : run.GetAdjustedCPUTime());
        }
        ConsoleReporter::ReportRuns(runs);
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        const auto floor = m_best.find("FloorListOpenTwoReadsClose");
        if (floor == m_best.end())
            return;
        for (const char* name :
             {"HeadlessCheckInProcess", "ScanCoreInProcess", "HeadlessCheckExecutable"}) {
            const auto figure = m_best.find(name);
            if (figure != m_best.end())
                std::printf("%s / floor over %d warm files: wall %.2fx, CPU %.2fx\n", name,
                            kFilesPerFolder * kFolders, figure->second.real / floor->second.real,
                            figure->second.cpu / floor->second.cpu);
        }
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
    gameFolder(); // generate outside the timed runs
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
}
