#include "app/modWinTrust.h"

#include "appinfo/CApp.h"
#include "platform/WindowServices.h"

#include <QCryptographicHash>
#include <QFile>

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

// The digest file holds the hex digest first, as sha256sum writes it.
QByteArray expectedDigest(const QString& digestPath) {
    QFile file(digestPath);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.read(4096).trimmed().split(' ').value(0).trimmed().toLower();
}

} // namespace

bool verifyExecutable(const QString& exePath) {
    QByteArray expected = expectedDigest(exePath + QStringLiteral(".sha256"));
    if (expected.isEmpty())
        return true;
    if (fileDigest(exePath) == expected)
        return true;
    windowServices().warn(nullptr,
                          QStringLiteral("程序文件校验失败：%1 可能已被修改或损坏。").arg(exePath),
                          CApp::instance().Title());
    return false;
}
