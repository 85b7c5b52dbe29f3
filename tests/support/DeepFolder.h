#pragma once

#include <QByteArray>

#include <climits>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Folders nested below startFd, each entered by a name of 200 bytes, until their path from
// startFd is longer than PATH_MAX: only reachable a part at a time. Returns the deepest, open
// (the caller closes it), and its path from startFd; -1 on failure.
inline int makeDeepFolder(int startFd, QByteArray* relativePath) {
    const QByteArray part(200, 'd');
    int fd = ::dup(startFd);
    relativePath->clear();
    while (fd >= 0 && relativePath->size() <= PATH_MAX) {
        if (::mkdirat(fd, part.constData(), 0755) != 0 && errno != EEXIST) {
            ::close(fd);
            return -1;
        }
        const int next = ::openat(fd, part.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(fd);
        fd = next;
        *relativePath += (relativePath->isEmpty() ? "" : "/") + part;
    }
    return fd;
}

// Removes name below folderFd with everything in it, however deep: QTemporaryDir's removal
// works on whole paths, which stop at PATH_MAX.
inline void removeTree(int folderFd, const char* name) {
    const int fd = ::openat(folderFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        ::unlinkat(folderFd, name, 0);
        return;
    }
    if (DIR* dir = ::fdopendir(fd)) {
        while (const dirent* entry = ::readdir(dir)) {
            const QByteArray child(entry->d_name);
            if (child != "." && child != "..")
                removeTree(::dirfd(dir), entry->d_name);
        }
        ::closedir(dir);
    } else {
        ::close(fd);
    }
    ::unlinkat(folderFd, name, AT_REMOVEDIR);
}
