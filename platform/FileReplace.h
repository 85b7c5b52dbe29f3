#pragma once

#include <QByteArray>
#include <QString>
#include <functional>

// Replacing a file's content so that a reader sees either the old or the new file, never a
// part, and a crash leaves neither a torn file nor a pile of temporary ones. The one writer of
// whole files: kaplet.cfg and the per-user files alike, so the rules of Windows disks and
// read-only files hold for both.
namespace filereplace {

// False when the write failed or was refused; the file is then as it was (bytes and inode).
// A file whose own permissions forbid us to write it is refused, even where the folder would
// let us replace it: the user made it read-only to protect it. A file with no write bit at all
// is refused to root as well. A file system that keeps no Unix modes or owners (FAT, NTFS,
// exFAT) does not stop the write.
bool replaceFile(const QString& path, const QByteArray& bytes);

// True when the folder that a write to path would create the file in exists.
bool folderExists(const QString& path);

// Test seams, reached through IniProfileTest.
void setBeforeRenameHook(std::function<bool(const QString& tempPath)> hook);
void setTempFilesForbidden(bool forbidden);
void setUnnamedTempFilesDisabled(bool disabled);

} // namespace filereplace
