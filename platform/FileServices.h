#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

// File services: the file-system object and the runtime's binary file access.

// The reason for a failed file write with error number error, in Chinese whatever the locale
// ("只读文件系统", "磁盘空间不足", …); for a number without its own text, "系统错误 (错误号 N)".
// Every reason the file services give comes from here.
QString writeFailureReason(int error);

// Why a folder could not be entered (openFolder's error), from the same table: "权限不足",
// "路径中的一部分不是文件夹", "路径不存在", …
QString folderFailureReason(int error);

// Opens the folder at path as the kernel finds it, as "cd -P" enters it: links followed, ".."
// taken from the folder actually reached, a relative path from the current folder. A path
// longer than PATH_MAX is entered one part at a time. Entering needs no read permission: the
// descriptor (O_PATH) serves as the folder of openat, fstatat, listFolderNames, not for reading
// itself. The caller owns it. -1 when the folder cannot be entered, error then holds errno.
int openFolder(const QByteArray& path, int* error = nullptr);

// True when a file (not a folder) exists at path.
bool fileExists(const QString& path);

// Creates a new file holding only the UTF-16LE byte-order mark FF FE. Never overwrites.
// On failure returns false and sets error to the system's reason.
bool createUnicodeFile(const QString& path, QString* error = nullptr);

// Within the working folder a name that does not exist exactly resolves, component by
// component, to the one entry that differs only in letter case. Returns the path unchanged
// when it exists or when nothing (or more than one entry) matches.
QString resolvePath(const QString& path);

// Paths and names here keep non-UTF-8 bytes (platform/FileNames.h); resolvePath and the
// listing's order compare names as they are shown.

// Names of everything directly in folder that is not a folder (regular files, FIFOs, sockets,
// devices, symbolic links that do not lead to a folder), hidden names included, sorted by the
// shown name case-insensitively and then case-sensitively, so the order is stable. Whether an entry
// is an ordinary file is for the caller to decide (BinaryFile::isOrdinaryFile). nullopt when the
// folder cannot be listed; missing then tells a folder that is not there (no such name, or not a
// folder) from one that exists but cannot be read (permissions, I/O error).
std::optional<QStringList> listFolderFiles(const QString& folder, bool* missing = nullptr);

// One name of a folder listing: its exact bytes, and the text shown for it (displayName, made
// once, by sortListedNames or by whoever needs it first).
struct ListedName {
    QByteArray bytes;
    QString shown;
};

// listFolderFiles on the folder open at folderFd, names as bytes in the system's order. nullopt
// when the folder cannot be listed, error then holds errno.
std::optional<std::vector<ListedName>> listFolderNames(int folderFd, int* error = nullptr);

// Puts names in the listing's order: by the shown name case-insensitively (from a folded key
// made once per name), then case-sensitively, then by the bytes' kept form. Makes each shown
// text that is still empty.
void sortListedNames(std::vector<ListedName>& names);

// The entries of the folder open at folderFd that may be folders (folders, links, entries of
// unknown type) and whose shown name equals name but for letter case, the exact name included,
// in byte order of their names. nullopt when the folder cannot be listed.
std::optional<std::vector<QByteArray>> folderCaseVariants(int folderFd, QStringView name);

enum class WriteOutcome { Written, NameTaken, Failed };

// The one creator of new files: a new file holding bytes, never replacing one (NameTaken), and
// nothing left on disk when writing fails. On NameTaken or Failed, error receives the reason.
WriteOutcome createNewFile(const QString& path, QByteArrayView bytes, QString* error = nullptr);

// A UTF-16LE text file with byte-order mark and CR LF after every line, written whole:
// nothing is left on disk when writing fails. An existing file is never replaced (NameTaken).
// On NameTaken or Failed, error receives the system's reason.
WriteOutcome writeUnicodeLinesExclusive(const QString& path, const QStringList& lines,
                                        QString* error = nullptr);

// Binary access for the data-file test.
class BinaryFile {
public:
    // Looks path up as an ordinary file: a regular file whose name does not begin with ".".
    static bool isOrdinaryFile(const QString& path);

    BinaryFile() = default;
    ~BinaryFile();
    BinaryFile(const BinaryFile&) = delete;
    BinaryFile& operator=(const BinaryFile&) = delete;

    // Read-only. Refuses anything that is not a regular file once open, and never blocks on a
    // FIFO; callers still look the path up with isOrdinaryFile first, since merely opening a
    // FIFO or a device can disturb whoever uses it.
    bool open(const QString& path);
    // isOrdinaryFile, then open, with the path converted once.
    bool openOrdinary(const QString& path);
    // The same for name (bytes, relative to the folder open at folderFd, or AT_FDCWD): the
    // look-up and the open each find the name once in that folder, and a name that was no link
    // when it was looked up is not followed when opened, so a link swapped in between cannot
    // lead the open to a FIFO or a device. A link to a regular file is followed.
    bool openOrdinaryAt(int folderFd, const char* name);
    void close();
    bool isOpen() const { return m_fd >= 0; }
    // The length when the file was opened.
    std::int64_t length() const { return m_length; }

    // Reads exactly size bytes at a 0-based offset; false when any byte lies outside the file
    // or the system fails the read.
    bool readAt(std::int64_t offset, void* buffer, std::size_t size) const;
    // Reads up to size bytes at a 0-based offset; the number read (short at the end of the
    // file), or -1 when the offset is negative or the system fails the read.
    std::int64_t readSome(std::int64_t offset, void* buffer, std::size_t size) const;
    // Asks the system to start bringing size bytes at offset into its cache and returns at once;
    // only a hint, which changes nothing that a read returns.
    void adviseWillNeed(std::int64_t offset, std::int64_t size) const;

private:
    bool openNative(const QByteArray& native);

    int m_fd = -1;
    std::int64_t m_length = 0;
};

// Replaces a small per-user file as a whole, making its folder when missing; a crash leaves the
// old file or the new one. False when it could not be written, or when the file has no write
// bit at all (refused to root too). A file system that keeps no Unix modes does not stop it.
bool replaceUserFile(const QString& fileName, const QByteArray& bytes);
