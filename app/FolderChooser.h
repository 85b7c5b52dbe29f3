#pragma once

#include <QByteArray>

class QWidget;
class WindowServices;

// Asks for the game folder in a chooser titled "选择游戏目录", opened at the folder chosen
// last time (kept per user in GenericConfigLocation/R8Ired/last-folder), else at the home
// folder. A folder without any game file is used only when the user confirms it. Empty when
// the user cancels; nothing is written then.
QByteArray chooseGameFolder();

// Whether a folder picked in the chooser is taken: at once when it holds game files, else
// when the user answers Yes to the question (No is the default) asked over the chooser.
bool useChosenFolder(WindowServices& services, QWidget* chooser, const QByteArray& folder);

// Keeps folder as the one to open at next time. Returns false when it cannot be written.
bool rememberGameFolder(const QByteArray& folder);
