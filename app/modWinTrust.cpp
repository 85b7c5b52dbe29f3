#include "app/modWinTrust.h"

#include "appinfo/CApp.h"
#include "platform/WindowServices.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>

namespace {

QByteArray fileDigest(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!hash.addData(&file))
        return {};
    return hash.result().toHex();
}

QByteArray expectedDigest(const QString& digestPath) {
    QFile file(digestPath);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.read(4096).trimmed().split(' ').value(0).trimmed().toLower();
}

} // namespace

QString digestFileFor(const QString& exePath) {
    const QFileInfo exe(exePath);
    const QString name = exe.fileName() + QStringLiteral(".sha256");
    for (const QString& folder : {exe.path() + QStringLiteral("/../lib/r8ired"), exe.path()}) {
        const QString candidate = folder + QLatin1Char('/') + name;
        if (QFileInfo(candidate).isFile())
            return QFileInfo(candidate).absoluteFilePath();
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
    if (checkExecutable(exePath) != DigestCheck::Mismatch)
        return true;
    windowServices().warn(nullptr,
                          QStringLiteral("程序文件校验失败：%1 可能已被修改或损坏。").arg(exePath),
                          CApp::instance().Title());
    return false;
}
