#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// Whether one entry of a folder belongs to the game: a file kaplet.cfg, *.pak or *.t8n, or a
// folder rnr_bg or rnr_music, in any letter case (the game comes from a system that ignores
// case).
bool isGameEntry(const QString& name, bool isFolder);

// Whether the folder holds at least one entry of the game. False for a folder that cannot be
// read.
bool holdsGameFiles(const QByteArray& folder);

// The same for a folder open as folderFd (which is left open and where it was); nullopt when
// its listing cannot be read, so nothing can be said.
std::optional<bool> holdsGameFilesIn(int folderFd);
