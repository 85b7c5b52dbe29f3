/*
 * Loops write until every byte is out or an errno stops it, and returns a link target only when it
 * fits in a PATH_MAX buffer.
 */
#include "platform/PosixIo.h"

#include <cerrno>
#include <climits>
#include <unistd.h>

int writeAll(int fd, QByteArrayView bytes) {
    const char* p = bytes.data();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, size_t(left));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (n == 0)
            return EIO;
        p += n;
        left -= n;
    }
    return 0;
}

std::optional<QByteArray> readLink(const QByteArray& path) {
    QByteArray target(PATH_MAX, Qt::Uninitialized);
    const ssize_t n = ::readlink(path.constData(), target.data(), size_t(target.size()));
    // A result that fills the whole buffer may have been cut short, so it counts as too long.
    if (n <= 0 || n >= target.size())
        return std::nullopt;
    // readlink adds no terminator, so the array is cut to the returned length.
    target.truncate(n);
    return target;
}
