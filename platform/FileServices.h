#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>

// File services: the file-system object and the runtime's binary file access.

// True when a file (not a folder) exists at path.
bool fileExists(const QString& path);

// Creates a new file holding only the UTF-16LE byte-order mark FF FE. Never overwrites.
// On failure returns false and sets error to the system's reason.
bool createUnicodeFile(const QString& path, QString* error = nullptr);

// Within the working folder a name that does not exist exactly resolves, component by
// component, to the one entry that differs only in letter case. Returns the path unchanged
// when it exists or when nothing (or more than one entry) matches.
QString resolvePath(const QString& path);

// Names of the files (regular files, no folders) directly in folder, sorted by name
// case-insensitively. nullopt when the folder cannot be listed.
std::optional<QStringList> listFolderFiles(const QString& folder);

// A UTF-16LE text file with byte-order mark and CR LF after every line, written whole:
// nothing is left on disk when writing fails. An existing file is never replaced.
bool writeUnicodeLinesExclusive(const QString& path, const QStringList& lines,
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

    bool open(const QString& path); // read-only, never blocks on a FIFO
    void close();
    bool isOpen() const { return m_fd >= 0; }
    std::int64_t length() const { return m_length; }

    // Reads exactly size bytes at a 0-based offset; false when any byte lies outside the file.
    bool readAt(std::int64_t offset, void* buffer, std::size_t size) const;

private:
    int m_fd = -1;
    std::int64_t m_length = 0;
};
