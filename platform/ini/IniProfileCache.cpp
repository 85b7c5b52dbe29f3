#include "platform/ini/IniProfileCache.h"

#include "platform/FileNames.h"

#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <list>
#include <sys/stat.h>
#include <unistd.h>

namespace iniprofile {

namespace {

struct Stamp {
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    timespec mtime{};
    timespec ctime{};
    bool operator==(const Stamp& o) const {
        return dev == o.dev && ino == o.ino && size == o.size && mtime.tv_sec == o.mtime.tv_sec &&
               mtime.tv_nsec == o.mtime.tv_nsec && ctime.tv_sec == o.ctime.tv_sec &&
               ctime.tv_nsec == o.ctime.tv_nsec;
    }
};

Stamp stampOf(const struct stat& st) {
    return {st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
}

qint64 nanos(const timespec& t) {
    return qint64(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

// The file system stamps times from a coarse clock, so a file changed within one tick of our
// read could change again with the same stamp. Such a parse is used once and not trusted
// after (as git does with "racily clean" entries). A time with no fraction of a second comes
// from a file system that keeps whole seconds (FAT keeps two), so its tick is taken as such.
constexpr qint64 kRacyNanos = 100'000'000;
constexpr qint64 kRacyNanosWholeSeconds = 2'500'000'000;

bool isRacy(const timespec& mtime, const timespec& now) {
    const qint64 age = nanos(now) - nanos(mtime);
    const qint64 tick = mtime.tv_nsec == 0 ? kRacyNanosWholeSeconds : kRacyNanos;
    return age > -tick && age < tick;
}

struct CacheEntry {
    QString path;
    Stamp stamp;
    std::shared_ptr<const Parsed> parsed;
};

// The program's one thread is the only caller: no lock.
std::list<CacheEntry> g_cache; // most recent first
constexpr size_t kCacheEntries = 4;

bool readAll(int fd, QByteArray& out, qint64 expected) {
    out.resize(0);
    out.reserve(expected);
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        if (out.size() + n > kMaxProfileFileSize)
            return false;
        out.append(buffer, n);
    }
}

} // namespace

Loaded load(const QString& path) {
    const QByteArray native = nativePath(path);
    struct stat st {};
    if (::stat(native.constData(), &st) != 0)
        return {errno == ENOENT || errno == ENOTDIR ? LoadStatus::Missing : LoadStatus::Unusable,
                nullptr};
    // A folder, a FIFO or a device is never read as an INI file.
    if (!S_ISREG(st.st_mode) || st.st_size > kMaxProfileFileSize)
        return {LoadStatus::Unusable, nullptr};
    for (auto it = g_cache.begin(); it != g_cache.end(); ++it) {
        if (it->path == path && it->stamp == stampOf(st)) {
            g_cache.splice(g_cache.begin(), g_cache, it);
            return {LoadStatus::Ok, it->parsed};
        }
    }
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    const int fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return {errno == ENOENT ? LoadStatus::Missing : LoadStatus::Unusable, nullptr};
    struct stat before {
    }, after{};
    QByteArray bytes;
    const bool ok = ::fstat(fd, &before) == 0 && S_ISREG(before.st_mode) &&
                    readAll(fd, bytes, before.st_size) && ::fstat(fd, &after) == 0;
    ::close(fd);
    if (!ok)
        return {LoadStatus::Unusable, nullptr};
    auto parsed = parse(std::move(bytes));
    const Stamp stamp = stampOf(before);
    const bool trusted = stamp == stampOf(after) && !isRacy(stamp.mtime, now);
    g_cache.remove_if([&](const CacheEntry& e) { return e.path == path; });
    if (trusted) {
        g_cache.push_front({path, stamp, parsed});
        if (g_cache.size() > kCacheEntries)
            g_cache.pop_back();
    }
    return {LoadStatus::Ok, parsed};
}

} // namespace iniprofile
