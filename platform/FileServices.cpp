#include "platform/FileServices.h"

#include "platform/CodePage.h"
#include "platform/FileNames.h"
#include "platform/FileReplace.h"
#include "platform/PosixIo.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

// Why a file could not be written, in the program's language: the C library would answer in
// the user's locale, often English beside a Chinese window.
struct Reason {
    int error;
    const char* text; // UTF-8
};
// clang-format off
constexpr Reason kWriteReasons[] = {
    {EROFS,        "只读文件系统"},
    {EACCES,       "权限不足"},
    {EPERM,        "权限不足"},
    {ENOSPC,       "磁盘空间不足"},
    {EDQUOT,       "超出磁盘配额"},
    {ENAMETOOLONG, "文件名过长"},
    {EIO,          "输入/输出错误"},
    {EFBIG,        "文件过大"},
    {ENOENT,       "路径不存在"},
    {ENOTDIR,      "路径中的一部分不是文件夹"},
    {EEXIST,       "文件已存在"},
};
// clang-format on

// Like the file system itself: a dangling symbolic link still occupies its name.
bool nameExists(const QString& path) {
    struct stat st;
    return ::lstat(nativePath(path).constData(), &st) == 0;
}

// The one entry of folder whose name equals name but for letter case, as both are shown;
// empty when none or several do. The entry comes back with its own bytes.
QString uniqueCaseMatch(const QString& folder, const QString& name) {
    QString found;
    int matches = 0;
    DIR* dir = ::opendir(nativePath(folder.isEmpty() ? QStringLiteral(".") : folder).constData());
    if (!dir)
        return {};
    const QString shownName = displayPath(name);
    while (const dirent* entry = ::readdir(dir)) {
        const QString entryName = pathFromNative(entry->d_name);
        if (entryName == QLatin1String(".") || entryName == QLatin1String(".."))
            continue;
        if (displayPath(entryName).compare(shownName, Qt::CaseInsensitive) == 0) {
            found = entryName;
            ++matches;
        }
    }
    ::closedir(dir);
    return matches == 1 ? found : QString();
}

bool isFolderEntry(int dirFd, const dirent* entry) {
    if (entry->d_type == DT_DIR)
        return true;
    if (entry->d_type != DT_LNK && entry->d_type != DT_UNKNOWN)
        return false;
    struct stat st;
    if (::fstatat(dirFd, entry->d_name, &st, 0) != 0)
        return false; // a dangling link is listed like a file; the lookup rejects it later
    return S_ISDIR(st.st_mode);
}

} // namespace

QString writeFailureReason(int error) {
    for (const Reason& r : kWriteReasons) {
        if (r.error == error)
            return QString::fromUtf8(r.text);
    }
    return QStringLiteral("系统错误 (错误号 %1)").arg(error);
}

bool fileExists(const QString& path) {
    struct stat st;
    return ::stat(nativePath(path).constData(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool createUnicodeFile(const QString& path, QString* error) {
    return createNewFile(path, QByteArrayView("\xFF\xFE", 2), error) == WriteOutcome::Written;
}

QString resolvePath(const QString& path) {
    if (path.isEmpty() || nameExists(path))
        return path;
    const bool absolute = path.startsWith(QLatin1Char('/'));
    const bool trailingSlash = path.endsWith(QLatin1Char('/'));
    const QStringList parts = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString resolved = absolute ? QStringLiteral("/") : QString();
    for (const QString& part : parts) {
        QString candidate = resolved + part;
        if (part != QLatin1String(".") && part != QLatin1String("..") && !nameExists(candidate)) {
            const QString match = uniqueCaseMatch(resolved, part);
            if (match.isEmpty())
                return path;
            candidate = resolved + match;
        }
        resolved = candidate + QLatin1Char('/');
    }
    if (!trailingSlash && resolved.size() > 1)
        resolved.chop(1);
    return resolved;
}

std::optional<QStringList> listFolderFiles(const QString& folder, bool* missing) {
    if (missing)
        *missing = false;
    DIR* dir = ::opendir(nativePath(folder).constData());
    if (!dir) {
        if (missing)
            *missing = errno == ENOENT || errno == ENOTDIR;
        return std::nullopt;
    }
    QStringList names;
    errno = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const char* raw = entry->d_name;
        if (qstrcmp(raw, ".") != 0 && qstrcmp(raw, "..") != 0 &&
            !isFolderEntry(::dirfd(dir), entry))
            names.append(pathFromNative(raw));
        errno = 0;
    }
    const bool failed = errno != 0;
    ::closedir(dir);
    if (failed)
        return std::nullopt;
    // Sorted as the names are shown; names shown alike keep an order by their kept form.
    std::vector<std::pair<QString, QString>> keyed; // shown, kept
    keyed.reserve(size_t(names.size()));
    for (const QString& name : names)
        keyed.emplace_back(displayPath(name), name);
    std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
        const int folded = a.first.compare(b.first, Qt::CaseInsensitive);
        if (folded != 0)
            return folded < 0;
        return a.first != b.first ? a.first < b.first : a.second < b.second;
    });
    for (qsizetype i = 0; i < names.size(); ++i)
        names[i] = keyed[size_t(i)].second;
    return names;
}

WriteOutcome createNewFile(const QString& path, QByteArrayView bytes, QString* error) {
    const QByteArray native = nativePath(path);
    const int fd =
        ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd < 0) {
        const int reason = errno;
        if (error)
            *error = writeFailureReason(reason);
        return reason == EEXIST ? WriteOutcome::NameTaken : WriteOutcome::Failed;
    }
    int reason = writeAll(fd, bytes);
    // A full disk may only show when the data reaches it.
    if (reason == 0 && ::fsync(fd) != 0 && errno != EINVAL && errno != EROFS)
        reason = errno;
    if (::close(fd) != 0 && reason == 0 && errno != EINTR)
        reason = errno;
    if (reason != 0) {
        ::unlink(native.constData());
        if (error)
            *error = writeFailureReason(reason);
        return WriteOutcome::Failed;
    }
    return WriteOutcome::Written;
}

WriteOutcome writeUnicodeLinesExclusive(const QString& path, const QStringList& lines,
                                        QString* error) {
    QByteArray bytes("\xFF\xFE", 2);
    for (const QString& line : lines)
        bytes += utf16Bytes(line + QStringLiteral("\r\n"));
    return createNewFile(path, bytes, error);
}

namespace {

bool hiddenName(const QString& path) {
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1).startsWith(QLatin1Char('.'));
}

bool isRegular(const QByteArray& native) {
    struct stat st;
    return ::stat(native.constData(), &st) == 0 && S_ISREG(st.st_mode);
}

} // namespace

bool BinaryFile::isOrdinaryFile(const QString& path) {
    return !hiddenName(path) && isRegular(nativePath(path));
}

BinaryFile::~BinaryFile() {
    close();
}

bool BinaryFile::open(const QString& path) {
    return openNative(nativePath(path));
}

bool BinaryFile::openOrdinary(const QString& path) {
    if (hiddenName(path))
        return false;
    const QByteArray native = nativePath(path);
    return isRegular(native) && openNative(native);
}

bool BinaryFile::openNative(const QByteArray& native) {
    close();
    const int fd = ::open(native.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return false;
    }
    m_fd = fd;
    m_length = st.st_size;
    return true;
}

void BinaryFile::close() {
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    m_length = 0;
}

std::int64_t BinaryFile::readSome(std::int64_t offset, void* buffer, std::size_t size) const {
    if (m_fd < 0 || offset < 0)
        return -1;
    auto* out = static_cast<char*>(buffer);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t got = ::pread(m_fd, out + done, size - done, off_t(offset + done));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        if (got == 0)
            break;
        done += std::size_t(got);
    }
    return std::int64_t(done);
}

void BinaryFile::adviseWillNeed(std::int64_t offset, std::int64_t size) const {
    if (m_fd >= 0 && offset >= 0 && size > 0)
        ::posix_fadvise(m_fd, off_t(offset), off_t(size), POSIX_FADV_WILLNEED);
}

bool BinaryFile::readAt(std::int64_t offset, void* buffer, std::size_t size) const {
    if (offset < 0 || offset > m_length || std::int64_t(size) > m_length - offset)
        return false;
    return readSome(offset, buffer, size) == std::int64_t(size);
}

bool replaceUserFile(const QString& fileName, const QByteArray& bytes) {
    if (!QDir().mkpath(QFileInfo(fileName).absolutePath()))
        return false;
    return filereplace::replaceFile(fileName, bytes);
}
