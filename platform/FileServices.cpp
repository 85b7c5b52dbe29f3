/*
 * File services built on POSIX calls. Errors become program-language reasons through one errno
 * table. Folders are entered as O_PATH descriptors, even past PATH_MAX, and listed through a
 * second, readable descriptor. Names keep their raw bytes but are compared and sorted by their
 * case-folded shown text. New files are created exclusively, with fsync, and removed again if any
 * step fails. listFolderFiles chains openFolder, listFolderNames and sortListedNames, and closes
 * the folder descriptor in between. BinaryFile owns one read-only descriptor and reads it with
 * pread against the length taken at open. Whole-file replacement goes to filereplace::replaceFile
 * once replaceUserFile has made the folder.
 */
#include "platform/FileServices.h"

#include "platform/CodePage.h"
#include "platform/FileNames.h"
#include "platform/FileReplace.h"
#include "platform/PosixIo.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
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
    // An empty folder stands for the working folder, which is what resolvePath passes while
    // resolving a relative path's first part.
    DIR* dir = ::opendir(nativePath(folder.isEmpty() ? QStringLiteral(".") : folder).constData());
    if (!dir)
        return {};
    const QString shownName = displayPath(name);
    while (const dirent* entry = ::readdir(dir)) {
        const QString entryName = pathFromNative(entry->d_name);
        if (entryName == QLatin1String(".") || entryName == QLatin1String(".."))
            continue;
        // Both sides are compared as displayed, so two entries that differ only in bytes shown
        // alike both count as matches and make the answer ambiguous.
        if (displayPath(entryName).compare(shownName, Qt::CaseInsensitive) == 0) {
            found = entryName;
            ++matches;
        }
    }
    ::closedir(dir);
    // For example, entries "Readme" and "README" looked up as "readme" give matches 2 and an empty
    // result.
    return matches == 1 ? found : QString();
}

// A listing of the folder open at folderFd, through a descriptor of its own: folderFd may serve
// only as a starting point (O_PATH), and its position stays untouched.
DIR* openListing(int folderFd) {
    // Opening "." relative to folderFd yields a fresh readable descriptor. fdopendir takes it over
    // and closedir later closes it, while folderFd stays with the caller.
    const int fd = ::openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        // errno is kept across close so the caller still sees why fdopendir failed.
        const int reason = errno;
        ::close(fd);
        errno = reason;
    }
    return dir;
}

bool isDotOrDotDot(const char* name) {
    // name[2] is read only when name[1] is '.', so a one-character name is never read past its
    // terminator.
    return name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0));
}

// What QString::compare with Qt::CaseInsensitive compares: each UTF-16 unit's code point case
// folded, the low half of a pair standing for the whole pair.
std::u32string foldedKey(QStringView text) {
    // The key has one element per UTF-16 unit. For a pair, the high unit is folded alone and the
    // low unit's slot holds the folded whole code point.
    std::u32string key(size_t(text.size()), U'\0');
    char32_t last = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char32_t unit = text[i].unicode();
        char32_t code = unit;
        if (QChar::isLowSurrogate(unit) && QChar::isHighSurrogate(last))
            code = QChar::surrogateToUcs4(char16_t(last), char16_t(unit));
        last = unit;
        key[size_t(i)] = QChar::toCaseFolded(code);
    }
    return key;
}

bool isFolderEntry(int dirFd, const dirent* entry) {
    // DT_UNKNOWN comes from file systems that fill in no type, and a link needs its target
    // checked. Both are settled by fstatat, which follows links because its flags are 0.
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

// Linear scan with the first match winning. A value outside kWriteReasons, such as ETIMEDOUT, gets
// the generic text with its number.
QString writeFailureReason(int error) {
    for (const Reason& r : kWriteReasons) {
        if (r.error == error)
            return QString::fromUtf8(r.text);
    }
    return QStringLiteral("系统错误 (错误号 %1)").arg(error);
}

QString folderFailureReason(int error) {
    // A folder is entered through links more often than a file is written through them.
    if (error == ELOOP)
        return QStringLiteral("符号链接层数过多");
    return writeFailureReason(error);
}

int openFolder(const QByteArray& path, int* error) {
    constexpr int kEnter = O_PATH | O_DIRECTORY | O_CLOEXEC;
    // An empty path fails as ENOENT without a system call, so listFolderFiles reports it as
    // missing.
    int fd = path.isEmpty() ? (errno = ENOENT, -1) : ::open(path.constData(), kEnter);
    // Only ENAMETOOLONG starts the part-by-part walk; any other failure is returned at once.
    if (fd < 0 && errno == ENAMETOOLONG) {
        // Too long for one call: part by part, each relative to the folder reached so far, as
        // the kernel itself walks a path.
        fd = path.startsWith('/') ? ::open("/", kEnter) : ::openat(AT_FDCWD, ".", kEnter);
        for (const QByteArray& part : path.split('/')) {
            if (fd < 0)
                break;
            if (part.isEmpty())
                continue;
            const int next = ::openat(fd, part.constData(), kEnter);
            // errno is saved before close can change it, so the failing part's reason reaches
            // error. Each previous descriptor is closed as soon as the next one is opened.
            const int reason = errno;
            ::close(fd);
            fd = next;
            errno = reason;
        }
    }
    if (fd < 0 && error)
        *error = errno;
    return fd;
}

bool fileExists(const QString& path) {
    struct stat st;
    // stat follows links: a link to a file counts, a dangling link does not.
    return ::stat(nativePath(path).constData(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool createUnicodeFile(const QString& path, QString* error) {
    // Going through createNewFile means an existing name yields false (NameTaken) and is never
    // overwritten.
    return createNewFile(path, QByteArrayView("\xFF\xFE", 2), error) == WriteOutcome::Written;
}

QString resolvePath(const QString& path) {
    // An exact name returns untouched, a dangling link included.
    if (path.isEmpty() || nameExists(path))
        return path;
    const bool absolute = path.startsWith(QLatin1Char('/'));
    const bool trailingSlash = path.endsWith(QLatin1Char('/'));
    // Example: "docs/Read.txt" in a folder holding "Docs/read.txt". "docs" is missing and uniquely
    // matches "Docs", giving "Docs/". "Docs/Read.txt" is missing and matches "read.txt". The
    // trailing slash is then chopped, giving "Docs/read.txt".
    const QStringList parts = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString resolved = absolute ? QStringLiteral("/") : QString();
    for (const QString& part : parts) {
        QString candidate = resolved + part;
        // "." and ".." are kept as written. Any other missing part with zero or several case
        // matches abandons the whole resolution.
        if (part != QLatin1String(".") && part != QLatin1String("..") && !nameExists(candidate)) {
            const QString match = uniqueCaseMatch(resolved, part);
            if (match.isEmpty())
                return path;
            candidate = resolved + match;
        }
        resolved = candidate + QLatin1Char('/');
    }
    // The size check keeps a lone "/" for the root.
    if (!trailingSlash && resolved.size() > 1)
        resolved.chop(1);
    return resolved;
}

std::optional<std::vector<ListedName>> listFolderNames(int folderFd, int* error) {
    DIR* dir = openListing(folderFd);
    if (!dir) {
        if (error)
            *error = errno;
        return std::nullopt;
    }
    std::vector<ListedName> names;
    // readdir returns null both at the end and on error, so errno is cleared before each call. The
    // clear is needed again after each entry because isFolderEntry's fstatat may set errno.
    errno = 0;
    while (const dirent* entry = ::readdir(dir)) {
        if (!isDotOrDotDot(entry->d_name) && !isFolderEntry(::dirfd(dir), entry))
            names.push_back({QByteArray(entry->d_name), {}});
        errno = 0;
    }
    const int reason = errno;
    ::closedir(dir);
    if (reason != 0) {
        if (error)
            *error = reason;
        return std::nullopt;
    }
    return names;
}

void sortListedNames(std::vector<ListedName>& names) {
    struct Keyed {
        std::u32string folded;
        ListedName* name;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(names.size());
    for (ListedName& name : names) {
        if (name.shown.isNull())
            name.shown = displayName(name.bytes);
        // Folded keys are made once per name, not once per comparison.
        keyed.push_back({foldedKey(name.shown), &name});
    }
    // Names shown alike keep an order by their kept form.
    std::sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
        if (a.folded != b.folded)
            return a.folded < b.folded;
        const QString& x = a.name->shown;
        const QString& y = b.name->shown;
        if (x != y)
            return x < y;
        // Names shown identically but stored as different bytes still get a fixed order from their
        // kept form.
        return pathFromNative(a.name->bytes) < pathFromNative(b.name->bytes);
    });
    std::vector<ListedName> sorted;
    sorted.reserve(names.size());
    // The pointers in keyed stay valid because names is not touched until sorted replaces it
    // whole.
    for (Keyed& k : keyed)
        sorted.push_back(std::move(*k.name));
    names = std::move(sorted);
}

std::optional<std::vector<QByteArray>> folderCaseVariants(int folderFd, QStringView name) {
    DIR* dir = openListing(folderFd);
    if (!dir)
        return std::nullopt;
    std::vector<QByteArray> found;
    errno = 0;
    while (const dirent* entry = ::readdir(dir)) {
        // Known non-folder types are skipped without any stat. Links and unknown types are kept
        // unresolved.
        const unsigned char type = entry->d_type;
        if ((type == DT_DIR || type == DT_LNK || type == DT_UNKNOWN) &&
            !isDotOrDotDot(entry->d_name) &&
            displayName(entry->d_name).compare(name, Qt::CaseInsensitive) == 0)
            found.emplace_back(entry->d_name);
        errno = 0;
    }
    const bool failed = errno != 0;
    ::closedir(dir);
    if (failed)
        return std::nullopt;
    std::sort(found.begin(), found.end());
    return found;
}

std::optional<QStringList> listFolderFiles(const QString& folder, bool* missing) {
    if (missing)
        *missing = false;
    int error = 0;
    // Entering needs no read permission on the folder; listFolderNames opens its own readable
    // descriptor.
    const int fd = openFolder(nativePath(folder), &error);
    if (fd < 0) {
        if (missing)
            *missing = error == ENOENT || error == ENOTDIR;
        return std::nullopt;
    }
    auto names = listFolderNames(fd);
    ::close(fd);
    if (!names)
        return std::nullopt;
    sortListedNames(*names);
    QStringList files;
    files.reserve(qsizetype(names->size()));
    for (const ListedName& name : *names)
        files.append(pathFromNative(name.bytes));
    return files;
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
    // writeAll's result is used as an errno value, with 0 meaning every byte was written.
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
    // The whole content is built in memory so that a single createNewFile call writes it.
    QByteArray bytes("\xFF\xFE", 2);
    for (const QString& line : lines)
        bytes += utf16Bytes(line + QStringLiteral("\r\n"));
    return createNewFile(path, bytes, error);
}

namespace {

bool hiddenName(const QString& path) {
    // With no slash, lastIndexOf gives -1 and the whole path is the name; "dir/.x" yields ".x",
    // which is hidden.
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1).startsWith(QLatin1Char('.'));
}

bool isRegular(const QByteArray& native) {
    struct stat st;
    // stat follows links, so a link to a regular file passes.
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
    return openOrdinaryAt(AT_FDCWD, nativePath(path).constData());
}

bool BinaryFile::openOrdinaryAt(int folderFd, const char* name) {
    close();
    const char* slash = std::strrchr(name, '/');
    // Only the last component is checked; a name ending in "/" has slash[1] == 0 and is not
    // refused here.
    if ((slash ? slash[1] : name[0]) == '.')
        return false;
    struct stat st;
    // The entry itself is classified first. A FIFO or device matches neither branch, leaving fd at
    // -1, so it is never opened.
    if (::fstatat(folderFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return false;
    constexpr int kRead = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    int fd = -1;
    if (S_ISREG(st.st_mode)) {
        // Looked up as no link: a link swapped in since is refused.
        fd = ::openat(folderFd, name, kRead | O_NOFOLLOW);
    } else if (S_ISLNK(st.st_mode)) {
        // Followed once: a descriptor of what the link leads to now opens nothing (O_PATH), and
        // only when that is a regular file is that very file opened for reading, through /proc.
        const int target = ::openat(folderFd, name, O_PATH | O_CLOEXEC);
        if (target < 0)
            return false;
        if (::fstat(target, &st) == 0 && S_ISREG(st.st_mode)) {
            char reopen[40];
            // 40 bytes hold "/proc/self/fd/" plus any int.
            std::snprintf(reopen, sizeof reopen, "/proc/self/fd/%d", target);
            fd = ::open(reopen, kRead);
        }
        ::close(target);
    }
    if (fd < 0)
        return false;
    // Checked again on the open descriptor, since the entry may have changed after fstatat.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return false;
    }
    m_fd = fd;
    // readAt checks against this length, so growth after the open stays out of its reach, though
    // readSome can still read it.
    m_length = st.st_size;
    return true;
}

bool BinaryFile::openNative(const QByteArray& native) {
    close();
    // O_NONBLOCK keeps the open of a FIFO from waiting for a writer; the fstat below then rejects
    // it.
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
    // Both fields are reset, so a second close, or the destructor after close, does nothing.
    m_fd = -1;
    m_length = 0;
}

std::int64_t BinaryFile::readSome(std::int64_t offset, void* buffer, std::size_t size) const {
    if (m_fd < 0 || offset < 0)
        return -1;
    auto* out = static_cast<char*>(buffer);
    std::size_t done = 0;
    while (done < size) {
        // pread leaves the file position alone, which is why reads are const and do not disturb
        // one another. The loop ends on size bytes, on end of file (0) or on an error, and retries
        // EINTR.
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
    // The bound is written as a subtraction to avoid the overflow of offset plus size. Example:
    // length 100, offset 90, size 20 gives 20 > 10, so false.
    if (offset < 0 || offset > m_length || std::int64_t(size) > m_length - offset)
        return false;
    return readSome(offset, buffer, size) == std::int64_t(size);
}

bool replaceUserFile(const QString& fileName, const QByteArray& bytes) {
    // mkpath also succeeds when the folder already exists; a relative name is made absolute
    // against the current folder.
    if (!QDir().mkpath(QFileInfo(fileName).absolutePath()))
        return false;
    return filereplace::replaceFile(fileName, bytes);
}
