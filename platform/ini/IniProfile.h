#pragma once

#include <QString>
#include <functional>
#include <optional>
#include <vector>

// The profile-string engine: reads, writes and deletes keys of INI files the way the Windows
// profile functions do on files. docs/ini-format.md lists every rule it keeps, each with the
// test that shows it. Every call is one self-contained operation on the file; the parse is
// cached only while the file's size, times and inode stay the same.
//
// Encoding follows the file's byte-order mark: none = code page 936, FF FE = UTF-16LE,
// EF BB BF = UTF-8, FE FF = UTF-16BE; the mark is kept. Writes replace the file atomically and
// change only the bytes they must; a file that its permissions make read-only for us, or that
// has no write bit at all (even for root), is left alone. Paths keep non-UTF-8 bytes as
// platform/FileNames.h describes.
//
// The parts: IniProfileText (encodings, names), IniProfileParser (lines, sections, keys),
// IniProfileCache (loading), platform/FileReplace (atomic replacement), this file's operations.

// nullopt when the file, section or key is missing (the caller applies its default).
std::optional<QString> getProfileString(const QString& path, const QString& section,
                                        const QString& key);

// false when refused (CR, LF or NUL in a name or value) or when the write failed; the file is
// then unchanged.
bool writeProfileString(const QString& path, const QString& section, const QString& key,
                        const QString& value);

struct ProfileEntry {
    QString section, key, value;
};

// Sets every key, in order, in one replacement of the file: afterwards the file holds all of
// them or, when any is refused or the write fails (false), none. The bytes are those that
// writeProfileString would leave after one call per entry.
bool writeProfileStrings(const QString& path, const std::vector<ProfileEntry>& entries);

// value as a read gives it back once writeProfileString has stored it in the file at path:
// through the file's encoding, so a file without a byte-order mark (or no file yet, which a
// write creates without one) turns what code page 936 lacks into "?".
QString profileStoredForm(const QString& path, const QString& value);

// true when the key (or section) is absent afterwards. Deleting what does not exist touches
// nothing, not even the modification time.
bool deleteProfileKey(const QString& path, const QString& section, const QString& key);
bool deleteProfileSection(const QString& path, const QString& section);

// Files larger than iniprofile::kMaxProfileFileSize (IniProfileCache.h) are not treated as INI
// files: reads find nothing, writes fail.

// Seams for tests and benchmarks only.
namespace IniProfileTest {
// Called after the temporary file is complete and synced, just before it replaces the file.
// Returning false abandons the write there, as a crash would: the old file stays.
void setBeforeRenameHook(std::function<bool(const QString& tempPath)> hook);
// Makes creating the temporary file fail, as in a folder that forbids new files.
void setTempFilesForbidden(bool forbidden);
// Uses a named temporary file from the start, as on a file system without unnamed ones.
void setUnnamedTempFilesDisabled(bool disabled);
// How many times a file has been parsed since the process started.
int parseCount();
} // namespace IniProfileTest
