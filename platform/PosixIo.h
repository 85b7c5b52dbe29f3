#pragma once

#include <QByteArrayView>

// Small POSIX I/O helpers shared by the file writers.

// Writes every byte to fd, retrying after interruptions and short writes. Returns 0, or the
// errno of the failure; a write that makes no progress counts as EIO rather than spinning.
int writeAll(int fd, QByteArrayView bytes);
