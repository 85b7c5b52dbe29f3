#pragma once

#include <QProcessEnvironment>
#include <QString>

#include <optional>

// Tests run as root, whom permissions do not stop; a write is made to fail in a private mount
// namespace instead (a read-only bind mount, a full small tmpfs).

// Runs the current test again in a child process inside a private mount namespace, after the
// shell command mount (which gets the folder as $0) has run there; the folder is unmounted
// when the child ends, so a FUSE daemon that the mount started ends with it. The child finds
// the folder through mountedFolder() and the extra variables in its environment. output
// receives what the child printed. False when no namespace can be made here or the mount
// failed.
bool rerunInMountNamespace(const QString& folder, const QString& mount,
                           const QProcessEnvironment& extra, QString* output,
                           int timeoutMs = 60000);

// The folder when this process is such a rerun.
std::optional<QString> mountedFolder();

// True when the rerun's output shows its one test passed.
bool rerunPassed(const QString& output);

// Mount commands for rerunInMountNamespace.
inline constexpr const char* kMountReadOnly =
    "mount --bind \"$0\" \"$0\" && mount -o remount,bind,ro \"$0\"";
inline constexpr const char* kMountSmallTmpfs = "mount -t tmpfs -o size=64k tmpfs \"$0\"";

// Windows file systems on an image beside the folder ("$0.img", so the folder must not be the
// temporary folder itself), mounted through FUSE as a game folder on a Windows disk is.
inline constexpr const char* kMountFat =
    "truncate -s 32M \"$0.img\" && mkfs.vfat \"$0.img\" >/dev/null && "
    "fusefat -o rw+ \"$0.img\" \"$0\" >/dev/null";
inline constexpr const char* kMountNtfs =
    "truncate -s 32M \"$0.img\" && mkfs.ntfs -F -q -Q \"$0.img\" >/dev/null 2>&1 && "
    "ntfs-3g \"$0.img\" \"$0\"";
// exfat-fuse mounts block devices only: mount sets up a loop device, freed on unmount.
inline constexpr const char* kMountExfat =
    "truncate -s 32M \"$0.img\" && mkfs.exfat \"$0.img\" >/dev/null && "
    "mount -t exfat-fuse -o loop \"$0.img\" \"$0\"";

// Empty when FUSE can be used here; otherwise why not.
QString fuseUnusableReason();

// True when folder lies on a file system served through FUSE.
bool isOnFuse(const QString& folder);
