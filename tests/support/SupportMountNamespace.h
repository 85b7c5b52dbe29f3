#pragma once

#include <QProcessEnvironment>
#include <QString>

#include <optional>

// Tests run as root, whom permissions do not stop; a write is made to fail in a private mount
// namespace instead (a read-only bind mount, a full small tmpfs).

// Runs the current test again in a child process inside a private mount namespace, after the
// shell command mount (which gets the folder as $0) has run there. The child finds the folder
// through mountedFolder() and the extra variables in its environment. output receives what
// the child printed. False when no namespace can be made here or the mount failed.
bool rerunInMountNamespace(const QString& folder, const QString& mount,
                           const QProcessEnvironment& extra, QString* output);

// The folder when this process is such a rerun.
std::optional<QString> mountedFolder();

// True when the rerun's output shows its one test passed.
bool rerunPassed(const QString& output);

// Mount commands for rerunInMountNamespace.
inline constexpr const char* kMountReadOnly =
    "mount --bind \"$0\" \"$0\" && mount -o remount,bind,ro \"$0\"";
inline constexpr const char* kMountSmallTmpfs = "mount -t tmpfs -o size=64k tmpfs \"$0\"";
