#include "app/options/GameFolder.h"

#include <dirent.h>
#include <sys/stat.h>

bool isGameEntry(const QString& name, bool isFolder) {
    if (isFolder)
        return name.compare(QLatin1String("rnr_bg"), Qt::CaseInsensitive) == 0 ||
               name.compare(QLatin1String("rnr_music"), Qt::CaseInsensitive) == 0;
    return name.compare(QLatin1String("kaplet.cfg"), Qt::CaseInsensitive) == 0 ||
           name.endsWith(QLatin1String(".pak"), Qt::CaseInsensitive) ||
           name.endsWith(QLatin1String(".t8n"), Qt::CaseInsensitive);
}

bool holdsGameFiles(const QByteArray& folder) {
    // Bytes throughout: a folder whose name is not valid in the locale's encoding is read too.
    DIR* dir = ::opendir(folder.constData());
    if (!dir)
        return false;
    bool found = false;
    while (!found) {
        const dirent* entry = ::readdir(dir);
        if (!entry)
            break;
        const QByteArray name(entry->d_name);
        if (name == "." || name == "..")
            continue;
        struct stat st {};
        // A link counts as what it points to; a broken one as a file.
        const bool isFolder =
            ::stat((folder + '/' + name).constData(), &st) == 0 && S_ISDIR(st.st_mode);
        found = isGameEntry(QString::fromLocal8Bit(name), isFolder);
    }
    ::closedir(dir);
    return found;
}
