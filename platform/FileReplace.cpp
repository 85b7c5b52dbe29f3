#include "platform/FileReplace.h"

#include "platform/FileNames.h"
#include "platform/PosixIo.h"

#include <QRandomGenerator>

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <optional>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace filereplace {

namespace {

std::function<bool(const QString&)> g_beforeRename;
bool g_tempFilesForbidden = false;
bool g_unnamedTempFilesDisabled = false;

// Our temporary files are ".<name>.r8~" and six letters or digits. The marker keeps the clean-up
// away from anyone else's hidden files beside the target.
QByteArray tempPrefix(const QByteArray& name) {
    return '.' + name + ".r8~";
}
constexpr int kTempRandomLength = 6;

QByteArray nameOf(const QByteArray& path) {
    return path.mid(path.lastIndexOf('/') + 1);
}

QByteArray joined(const QByteArray& folder, const QByteArray& name) {
    return folder.endsWith('/') ? folder + name : folder + '/' + name;
}

// Follows symbolic links so that a write updates the link's target, not the link.
std::optional<QByteArray> resolveLinks(QByteArray path) {
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        if (::lstat(path.constData(), &st) != 0 || !S_ISLNK(st.st_mode))
            return path;
        const std::optional<QByteArray> target = readLink(path);
        if (!target)
            return std::nullopt;
        path = target->startsWith('/') ? *target : joined(parentFolder(path), *target);
    }
    return std::nullopt;
}

mode_t newFileMode() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

bool writeInPlace(const QByteArray& native, const QByteArray& bytes) {
    const int fd = ::open(native.constData(), O_WRONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return false;
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && writeAll(fd, bytes) == 0 &&
              ::ftruncate(fd, bytes.size()) == 0 && ::fsync(fd) == 0;
    return ::close(fd) == 0 && ok;
}

QByteArray randomLetters() {
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    QByteArray out(kTempRandomLength, Qt::Uninitialized);
    for (char& c : out)
        c = kAlphabet[QRandomGenerator::system()->bounded(int(sizeof kAlphabet - 1))];
    return out;
}

// Removes temporary files of ours that a crashed write left beside the target. A writer holds
// a lock on its temporary file for as long as the file has a name, and the system drops the
// lock when the writer dies, so a file we can lock has no living writer.
void removeStaleTempFiles(const QByteArray& folder, const QByteArray& name) {
    DIR* dir = ::opendir(folder.constData());
    if (!dir)
        return;
    const QByteArray prefix = tempPrefix(name);
    while (const dirent* entry = ::readdir(dir)) {
        const QByteArrayView entryName(entry->d_name);
        if (!entryName.startsWith(prefix) || entryName.size() != prefix.size() + kTempRandomLength)
            continue;
        const int fd = ::openat(::dirfd(dir), entry->d_name,
                                O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
        if (fd < 0)
            continue;
        struct stat st {};
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0)
            ::unlinkat(::dirfd(dir), entry->d_name, 0);
        ::close(fd);
    }
    ::closedir(dir);
}

// An unnamed file in folder, given a name only when it is complete: a crash before that
// leaves nothing at all. Returns the descriptor, or -1 where the file system has no unnamed
// files.
int openUnnamedTemp(const QByteArray& folder) {
    if (g_unnamedTempFilesDisabled)
        return -1;
    return ::open(folder.constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
}

// Links the complete unnamed file into the folder under a fresh temporary name.
std::optional<QByteArray> linkUnnamedTemp(int fd, const QByteArray& folder,
                                          const QByteArray& name) {
    const QByteArray procPath = "/proc/self/fd/" + QByteArray::number(fd);
    for (int attempt = 0; attempt < 16; ++attempt) {
        const QByteArray temp = joined(folder, tempPrefix(name) + randomLetters());
        if (::linkat(AT_FDCWD, procPath.constData(), AT_FDCWD, temp.constData(),
                     AT_SYMLINK_FOLLOW) == 0)
            return temp;
        if (errno == EEXIST)
            continue;
        // Without /proc, linking a descriptor needs a privilege that root has.
        if (::linkat(fd, "", AT_FDCWD, temp.constData(), AT_EMPTY_PATH) == 0)
            return temp;
        if (errno != EEXIST)
            return std::nullopt;
    }
    return std::nullopt;
}

// FAT, NTFS and exFAT (through FUSE or the kernel) keep no Unix modes or owners and refuse to
// change them, each in its own words. That is no reason to fail a write.
bool modesNotKept(int error) {
    return error == ENOSYS || error == EPERM || error == EOPNOTSUPP || error == ENOTSUP;
}

// The new content, complete and synced, with the old file's owner (where we may) and
// permissions (where the file system keeps them). The owner goes first: changing it clears
// the set-id bits that the mode then restores.
bool prepareContent(int fd, const QByteArray& bytes, const struct stat* old) {
    if (writeAll(fd, bytes) != 0)
        return false;
    if (old && (old->st_uid != ::geteuid() || old->st_gid != ::getegid()))
        (void)!::fchown(fd, old->st_uid, old->st_gid);
    if (::fchmod(fd, old ? old->st_mode & 07777 : newFileMode()) != 0 && !modesNotKept(errno))
        return false;
    return ::fsync(fd) == 0;
}

void syncFolder(const QByteArray& folder) {
    const int dir = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir); // makes the rename itself durable
        ::close(dir);
    }
}

} // namespace

bool replaceFile(const QString& path, const QByteArray& bytes) {
    const std::optional<QByteArray> target = resolveLinks(nativePath(path));
    if (!target)
        return false;
    const QByteArray& native = *target;
    struct stat old {};
    const bool exists = ::stat(native.constData(), &old) == 0;
    if (exists && !S_ISREG(old.st_mode))
        return false;
    // The file's own permissions decide, for the ids we act with. Root keeps its power, except
    // over a file that no one may write: that is read-only as a read-only attribute is on
    // Windows, for an administrator too.
    if (exists && ((old.st_mode & 0222) == 0 ||
                   ::faccessat(AT_FDCWD, native.constData(), W_OK, AT_EACCESS) != 0))
        return false;
    const QByteArray folder = parentFolder(native);
    const QByteArray name = nameOf(native);
    removeStaleTempFiles(folder, name);

    int fd = -1;
    std::optional<QByteArray> temp;
    if (!g_tempFilesForbidden) {
        fd = openUnnamedTemp(folder);
        if (fd >= 0) {
            // Locked before it has a name, so the clean-up never takes a living writer's file.
            const bool ready =
                ::flock(fd, LOCK_EX) == 0 && prepareContent(fd, bytes, exists ? &old : nullptr);
            if (ready)
                temp = linkUnnamedTemp(fd, folder, name);
            if (!temp) {
                ::close(fd);
                fd = -1;
                if (!ready)
                    return false;
            }
        }
        if (fd < 0) {
            // No unnamed files here: a named one, locked at once, which the clean-up removes if
            // we die before the rename.
            QByteArray pattern = joined(folder, tempPrefix(name) + "XXXXXX");
            fd = ::mkostemp(pattern.data(), O_CLOEXEC);
            if (fd >= 0) {
                temp = pattern;
                if (::flock(fd, LOCK_EX) != 0 ||
                    !prepareContent(fd, bytes, exists ? &old : nullptr)) {
                    ::unlink(temp->constData());
                    ::close(fd);
                    return false;
                }
            }
        }
    }
    if (fd < 0)
        return exists && writeInPlace(native, bytes);

    bool ok = !g_beforeRename || g_beforeRename(pathFromNative(*temp));
    ok = ok && ::rename(temp->constData(), native.constData()) == 0;
    if (!ok)
        ::unlink(temp->constData());
    ::close(fd); // releases the lock only once the name is gone
    if (ok)
        syncFolder(folder);
    return ok;
}

bool folderExists(const QString& path) {
    const std::optional<QByteArray> target = resolveLinks(nativePath(path));
    struct stat st {};
    return target && ::stat(parentFolder(*target).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

void setBeforeRenameHook(std::function<bool(const QString&)> hook) {
    g_beforeRename = std::move(hook);
}

void setTempFilesForbidden(bool forbidden) {
    g_tempFilesForbidden = forbidden;
}

void setUnnamedTempFilesDisabled(bool disabled) {
    g_unnamedTempFilesDisabled = disabled;
}

} // namespace filereplace
