// The least any scan of the three folders has to do, in plain C++ without Qt: list each folder,
// then for every data file in name order open it, read its trailer and its whole directory in
// one read each, and close it. Also writes the folders the benchmark scans.
//   scan_floor generate FOLDER FILES ENTRIES   intact files, spread over the three folders
//   scan_floor floor FOLDER [--cold]           prints "files=N failed=0 ms=T cpu_ms=C"; --cold
//   drops
//                                              the page cache first (root only)
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <random>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

const char* const kFolders[] = {"", "rnr_bg/", "rnr_music/"};

void appendInt32(std::string& bytes, std::int32_t value) {
    for (int shift = 0; shift < 32; shift += 8)
        bytes.push_back(char((std::uint32_t(value) >> shift) & 0xFF));
}

// Stored data, then the directory (names of a few dozen bytes as entry tails), then the trailer.
std::string makePak(std::mt19937& random, int entries) {
    std::string bytes(4096 + random() % 4096, '\x5A');
    const auto directory = std::int32_t(bytes.size());
    for (int i = 0; i < entries; ++i) {
        const auto tail = std::uint8_t(8 + random() % 40);
        bytes.push_back(char(tail));
        bytes.push_back(char(random() % 3));
        appendInt32(bytes, std::int32_t(random() % std::uint32_t(directory)));
        appendInt32(bytes, 0);
        appendInt32(bytes, 0);
        bytes.append(std::size_t(tail) + 1, 'n');
    }
    appendInt32(bytes, directory);
    appendInt32(bytes, entries);
    bytes.push_back('\x12');
    return bytes;
}

int generate(const std::string& root, int files, int entries) {
    std::mt19937 random(7);
    for (int f = 0; f < 3; ++f) {
        const std::string folder = root + "/" + kFolders[f];
        ::mkdir(root.c_str(), 0755);
        ::mkdir(folder.c_str(), 0755);
        const int count = files / 3 + (f == 0 ? files % 3 : 0);
        for (int i = 0; i < count; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "%c%06d.pak", "abc"[f], i);
            const std::string bytes = makePak(random, entries);
            const int fd = ::open((folder + name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != ssize_t(bytes.size())) {
                std::perror(name);
                return 1;
            }
            ::close(fd);
        }
    }
    return 0;
}

// User and system time of the process so far.
double cpuMs() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return (double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
            double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3);
}

bool isDataFile(const char* name) {
    const std::size_t n = std::strlen(name);
    return n >= 4 &&
           (std::strcmp(name + n - 4, ".pak") == 0 || std::strcmp(name + n - 4, ".t8n") == 0);
}

// True when the file's trailer and directory could be read.
bool readTrailerAndDirectory(const std::string& path, std::vector<unsigned char>& directory) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool ok = false;
    struct stat st;
    unsigned char trailer[9];
    if (::fstat(fd, &st) == 0 && st.st_size >= 9 && ::pread(fd, trailer, 9, st.st_size - 9) == 9 &&
        trailer[8] == 0x12) {
        std::int32_t offset;
        std::memcpy(&offset, trailer, 4);
        if (offset >= 0 && offset <= st.st_size - 9) {
            directory.resize(std::size_t(st.st_size - 9 - offset));
            ok = ::pread(fd, directory.data(), directory.size(), offset) ==
                 ssize_t(directory.size());
        }
    }
    ::close(fd);
    return ok;
}

// Writes back and drops the page cache, so the files come from the disk again.
bool dropCaches() {
    ::sync();
    const int fd = ::open("/proc/sys/vm/drop_caches", O_WRONLY);
    const bool ok = fd >= 0 && ::write(fd, "3", 1) == 1;
    if (fd >= 0)
        ::close(fd);
    if (!ok)
        std::perror("/proc/sys/vm/drop_caches");
    return ok;
}

int floor(const std::string& root, bool cold) {
    if (cold && !dropCaches())
        return 1;
    const double cpuStart = cpuMs();
    const auto start = std::chrono::steady_clock::now();
    int files = 0;
    int failed = 0;
    std::vector<unsigned char> directory;
    for (const char* sub : kFolders) {
        const std::string folder = root + "/" + sub;
        std::vector<std::string> names;
        if (DIR* dir = ::opendir(folder.c_str())) {
            while (const dirent* entry = ::readdir(dir))
                if (isDataFile(entry->d_name))
                    names.emplace_back(entry->d_name);
            ::closedir(dir);
        }
        std::sort(names.begin(), names.end());
        for (const std::string& name : names) {
            ++files;
            failed += !readTrailerAndDirectory(folder + name, directory);
        }
    }
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    std::printf("files=%d failed=%d ms=%.3f cpu_ms=%.3f\n", files, failed, ms, cpuMs() - cpuStart);
    return failed == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::strcmp(argv[1], "generate") == 0)
        return generate(argv[2], std::atoi(argv[3]), std::atoi(argv[4]));
    const bool cold = argc == 4 && std::strcmp(argv[3], "--cold") == 0;
    if ((argc == 3 || cold) && std::strcmp(argv[1], "floor") == 0)
        return floor(argv[2], cold);
    std::fprintf(stderr, "usage: %s generate FOLDER FILES ENTRIES | floor FOLDER [--cold]\n",
                 argv[0]);
    return 2;
}
