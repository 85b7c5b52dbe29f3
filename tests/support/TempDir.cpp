/*
 * A QTemporaryDir under the system temp path; write and read resolve names inside it, and the
 * destructor deletes the whole tree byte by byte.
 */
#include "tests/support/TempDir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <ftw.h>
#include <stdio.h>

TempDir::TempDir() : m_dir(QDir::tempPath() + "/r8test-XXXXXX") {}

// Removed by bytes: Qt cannot name entries whose names are not UTF-8 (GBK names in tests).
TempDir::~TempDir() {
    // Nothing to remove if the folder was never created.
    if (!m_dir.isValid())
        return;
    ::nftw(
        QFile::encodeName(m_dir.path()).constData(),
        [](const char* path, const struct stat*, int, FTW*) { return ::remove(path), 0; }, 16,
        FTW_DEPTH | FTW_PHYS);
}

QString TempDir::write(const QString& name, const QByteArray& bytes) const {
    QString full = file(name);
    QDir().mkpath(QFileInfo(full).path());
    QFile f(full);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write(bytes);
    return full;
}

QByteArray TempDir::read(const QString& name) const {
    QFile f(file(name));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}
