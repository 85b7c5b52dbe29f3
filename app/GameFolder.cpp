/*
 * Tells whether a folder holds game files: kaplet.cfg, any .pak or .t8n file, or a rnr_bg or
 * rnr_music folder, all compared case-insensitively. Only the top level is listed, and the scan
 * stops at the first match.
 */
#include "app/GameFolder.h"

#include <QDirIterator>
#include <QFile>

bool isGameEntry(const QString& name, bool isFolder) {
    if (isFolder)
        return name.compare(QLatin1String("rnr_bg"), Qt::CaseInsensitive) == 0 ||
               name.compare(QLatin1String("rnr_music"), Qt::CaseInsensitive) == 0;
    return name.compare(QLatin1String("kaplet.cfg"), Qt::CaseInsensitive) == 0 ||
           name.endsWith(QLatin1String(".pak"), Qt::CaseInsensitive) ||
           name.endsWith(QLatin1String(".t8n"), Qt::CaseInsensitive);
}

bool holdsGameFiles(const QByteArray& folder) {
    QDirIterator it(QFile::decodeName(folder),
                    QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    while (it.hasNext()) {
        const QFileInfo info = it.nextFileInfo();
        if (isGameEntry(info.fileName(), info.isDir()))
            return true;
    }
    return false;
}
