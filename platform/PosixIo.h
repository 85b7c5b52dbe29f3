#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <optional>

// Small POSIX I/O helpers shared by the file writers.

// Writes every byte to fd, retrying after interruptions and short writes. Returns 0, or the
// errno of the failure; a write that makes no progress counts as EIO rather than spinning.
int writeAll(int fd, QByteArrayView bytes);

// What the symbolic link at path holds, as stored (relative targets stay relative); nullopt
// when path is no link or its target is too long.
std::optional<QByteArray> readLink(const QByteArray& path);
