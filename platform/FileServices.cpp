#include "platform/FileServices.h"

#include <QFile>
#include <QFileInfo>

bool fileExists(const QString& path) {
    QFileInfo info(path);
    return info.exists() && !info.isDir();
}

bool createUnicodeFile(const QString& path, QString* error) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        if (error)
            *error = file.errorString();
        return false;
    }
    const char bom[2] = {'\xFF', '\xFE'};
    bool ok = file.write(bom, 2) == 2 && file.flush();
    if (!ok && error)
        *error = file.errorString();
    file.close();
    return ok;
}
