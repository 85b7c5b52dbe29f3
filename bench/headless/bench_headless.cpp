// R8Ired --check over a warm game folder of 30,000 data files (10,000 in each of the three
// folders, a few dozen directory entries each), beside the plain read floor: list each
// folder, then open each data file, read its trailer and its directory in one read each, and
// close it. The check is timed in-process (the core, output thrown away) and, when
// R8_BENCH_EXE names the built executable, as the whole program a script would start.
#include "datacheck/HeadlessCheck.h"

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
    const QString root = folder.dir.path();
    for (auto _ : state) {
        std::int64_t written = 0;
        const int status = runHeadlessCheck(root, {}, quietConsole(&written));
        benchmark::DoNotOptimize(written);
        if (status != kCheckClean)
            state.SkipWithError("the generated files should all be intact");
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
        if (failed != 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
            WEXITSTATUS(status) != 0) {
            state.SkipWithError("R8Ired --check did not end with status 0");
            return;
        }
    }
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
BENCHMARK(HeadlessCheckExecutable)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(FloorListOpenTwoReadsClose)->Unit(benchmark::kMillisecond)->UseRealTime();

// Prints each figure's ratio to the floor after the usual table, best wall time of the
// repetitions, since other work on the machine only ever adds to it.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.run_type != Run::RT_Iteration || run.error_occurred)
                continue;
            double& best =
                m_best.try_emplace(run.run_name.function_name, std::numeric_limits<double>::max())
                    .first->second;
            best = std::min(best, run.GetAdjustedRealTime());
        }
        ConsoleReporter::ReportRuns(runs);
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        const auto floor = m_best.find("FloorListOpenTwoReadsClose");
        if (floor == m_best.end())
            return;
        for (const char* name : {"HeadlessCheckInProcess", "HeadlessCheckExecutable"}) {
            const auto figure = m_best.find(name);
            if (figure != m_best.end())
                std::printf("%s / floor over %d warm files: wall %.2fx\n", name,
                            kFilesPerFolder * kFolders, figure->second / floor->second);
        }
    }

private:
    std::map<std::string, double> m_best;
};

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    gameFolder(); // generate outside the timed runs
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
}
