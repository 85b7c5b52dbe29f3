#pragma once

#include <QByteArray>

// Asks for the game folder in a folder dialog titled "选择游戏目录", opened at the folder
// chosen last time (kept per user in GenericConfigLocation/R8Ired/last-folder), else at the
// home folder. Empty when the user cancels; nothing is written then.
QByteArray chooseGameFolder();

// Keeps folder as the one to open at next time. Returns false when it cannot be written.
bool rememberGameFolder(const QByteArray& folder);
