/*
 * Checks the running executable against a SHA-256 digest kept in a separate .sha256 file.
 * digestFileFor picks the first candidate digest file that exists. expectedDigest reads the hex
 * text from that file, and fileDigest hashes the executable itself. checkExecutable compares the
 * two and reports NoDigest, Match or Mismatch. verifyExecutable turns a Mismatch into a warning
 * window and a false result.
 */
#include "app/modWinTrust.h"

#include "appinfo/CApp.h"
#include "platform/FileNames.h"
#include "platform/widgets/WindowServices.h"

#include <QCryptographicHash>
#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Opens a regular file by its bytes: the program may lie in a folder named in GBK, which a
// QString path handed to QFile would not find.
bool openRegularFile(QFile& file, const QString& path) {
    // O_NONBLOCK keeps the open from waiting on a FIFO placed at the path; the fstat below then
    // turns any such non-regular file away.
    const int fd = ::open(nativePath(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st {};
    // The type is checked on the open descriptor, so the file checked is the one read. On any
    // failure the descriptor is closed here, since QFile has not taken it.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
        !file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return false;
    }
    return true;
}

bool isRegularFile(const QString& path) {
    struct stat st {};
    return ::stat(nativePath(path).constData(), &st) == 0 && S_ISREG(st.st_mode);
}

QByteArray fileDigest(const QString& path) {
    QFile file;
    if (!openRegularFile(file, path))
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // A read error ends in an empty digest, which never equals the non-empty expected one, so it
    // counts as a mismatch.
    if (!hash.addData(&file))
        return {};
    return hash.result().toHex();
}

QByteArray expectedDigest(const QString& digestPath) {
    QFile file;
    if (!openRegularFile(file, digestPath))
        return {};
    // For "AB12…  R8Ired\n", the first field becomes "ab12…". It is lowered to match toHex's
    // lowercase output.
    return file.read(4096).trimmed().split(' ').value(0).trimmed().toLower();
}

} // namespace

QString digestFileFor(const QString& exePath) {
    // For "/usr/bin/R8Ired" the candidates are "/usr/bin/../lib/r8ired/R8Ired.sha256", then
    // "/usr/bin/R8Ired.sha256". Without a slash, slash is -1, so the folder is "." and the name is
    // the whole path.
    const qsizetype slash = exePath.lastIndexOf(u'/');
    const QString folder = slash < 0 ? QStringLiteral(".") : exePath.left(slash);
    const QString name = exePath.mid(slash + 1) + QStringLiteral(".sha256");
    for (const QString& candidate :
         {folder + QStringLiteral("/../lib/r8ired/") + name, folder + QLatin1Char('/') + name}) {
        if (isRegularFile(candidate))
            return candidate;
    }
    return {};
}

DigestCheck checkExecutable(const QString& exePath) {
    const QString digestFile = digestFileFor(exePath);
    const QByteArray expected = digestFile.isEmpty() ? QByteArray() : expectedDigest(digestFile);
    if (expected.isEmpty())
        return DigestCheck::NoDigest;
    return fileDigest(exePath) == expected ? DigestCheck::Match : DigestCheck::Mismatch;
}

bool verifyExecutable(const QString& exePath) {
    // NoDigest passes silently, like Match.
    if (checkExecutable(exePath) != DigestCheck::Mismatch)
        return true;
    windowServices().warn(
        nullptr,
        QStringLiteral("程序文件校验失败：%1 可能已被修改或损坏。").arg(displayPath(exePath)),
        CApp::instance().Title());
    return false;
}
