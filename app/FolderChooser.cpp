#include "app/FolderChooser.h"

#include "app/StartOptions.h"
#include "platform/FileServices.h"
#include "resources/ProgramIcon.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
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
    std::optional<QByteArray> folder = parseRememberedFolder(file.read(kRememberedFolderMax + 1));
    if (!folder || probePath(*folder) != PathKind::Folder)
        return {};
    return *folder;
}

} // namespace

QByteArray chooseGameFolder() {
    QByteArray start = rememberedFolder();
    QFileDialog dialog(nullptr, QStringLiteral("选择游戏目录"),
                       start.isEmpty() ? QDir::homePath() : QFile::decodeName(start));
    dialog.setWindowIcon(r8ProgramIcon());
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return QFile::encodeName(dialog.selectedFiles().first());
}

bool rememberGameFolder(const QByteArray& folder) {
    return replaceUserFile(storeFile(), rememberedFolderText(folder));
}
