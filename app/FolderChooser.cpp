/*
 * Chooses, vets and remembers the game folder. rememberedFolder reads the per-user store file and
 * keeps its text only when parseRememberedFolder accepts it and probePath still finds a folder
 * there. chooseGameFolder opens the chooser at that folder, else at the home folder, and
 * useChosenFolder decides each pick. rememberGameFolder writes the store through replaceUserFile.
 */
#include "app/FolderChooser.h"

#include "app/options/GameFolder.h"
#include "app/options/StartOptions.h"
#include "platform/FileServices.h"
#include "platform/widgets/WindowServices.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

namespace {

QString storeFile() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/R8Ired/last-folder");
}

QByteArray rememberedFolder() {
    QFile file(storeFile());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // One byte more than kRememberedFolderMax is read, so a longer file reaches the parser as too
    // long instead of being cut to a length that could pass.
    std::optional<QByteArray> folder = parseRememberedFolder(file.read(kRememberedFolderMax + 1));
    // A folder since removed or replaced by a file is dropped, and the chooser opens at home
    // instead.
    if (!folder || probePath(*folder) != PathKind::Folder)
        return {};
    return *folder;
}

} // namespace

QByteArray chooseGameFolder() {
    QByteArray start = rememberedFolder();
    if (start.isEmpty())
        start = QFile::encodeName(QDir::homePath());
    return windowServices().chooseFolder(
        QStringLiteral("选择游戏目录"), start, [](QWidget* chooser, const QByteArray& folder) {
            return useChosenFolder(windowServices(), chooser, folder);
        });
}

bool useChosenFolder(WindowServices& services, QWidget* chooser, const QByteArray& folder) {
    // The application object is not made here: it fixes the working folder when created, and
    // the chosen folder is not entered yet.
    return holdsGameFiles(folder) ||
           services.askCautious(
               chooser,
               QStringLiteral(
                   "所选目录中没有找到游戏文件 (kaplet.cfg 或 PAK 文件)。仍然使用此目录吗?"),
               QStringLiteral("R8Ired"));
}

bool rememberGameFolder(const QByteArray& folder) {
    return replaceUserFile(storeFile(), rememberedFolderText(folder));
}
