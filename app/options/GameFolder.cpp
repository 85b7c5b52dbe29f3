#include "app/options/GameFolder.h"

#include <cerrno>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

bool isGameEntry(const QString& name, bool isFolder) {
    if (isFolder)
        return name.compare(QLatin1String("rnr_bg"), Qt::CaseInsensitive) == 0 ||
               name.compare(QLatin1String("rnr_music"), Qt::CaseInsensitive) == 0;
    return name.compare(QLatin1String("kaplet.cfg"), Qt::CaseInsensitive) == 0 ||
           name.endsWith(QLatin1String(".pak"), Qt::CaseInsensitive) ||
           name.endsWith(QLatin1String(".t8n"), Qt::CaseInsensitive);
}

std::optional<bool> holdsGameFilesIn(int folderFd) {
    // A descriptor of its own: reading the listing moves the offset that the caller's shares.
    const int fd = ::openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return std::nullopt;
    }
    bool found = false;
    bool failed = false;
    while (!found) {
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (!entry) {
            failed = errno != 0;
            break;
        }
        const QByteArray name(entry->d_name);
        if (name == "." || name == "..")
            continue;
        struct stat st {};
        // A link counts as what it points to; a broken one as a file.
        const bool isFolder =
            ::fstatat(::dirfd(dir), entry->d_name, &st, 0) == 0 && S_ISDIR(st.st_mode);
        found = isGameEntry(QString::fromLocal8Bit(name), isFolder);
    }
    ::closedir(dir);
    if (failed)
        return std::nullopt;
    return found;
}

bool holdsGameFiles(const QByteArray& folder) {
    // Bytes throughout: a folder whose name is not valid in the locale's encoding is read too.
    const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const std::optional<bool> holds = holdsGameFilesIn(fd);
    ::close(fd);
    return holds.value_or(false);
}
