#pragma once

#include "platform/TerminalText.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

// The command line:
//   R8Ired                          works on the current folder
//   R8Ired FOLDER                   works on FOLDER, as if started there
//   R8Ired --choose-folder [FOLDER] without FOLDER, asks for the game folder first
//   R8Ired --check [--save] [--json] [FOLDER]
//                                   checks FOLDER's data files without a window
//   R8Ired --help | --version
// "--" ends the options. Paths stay bytes: a folder whose name is not valid UTF-8 still works.
struct StartOptions {
    enum class Action { Run, Check, Help, Version, Fail };

    Action action = Action::Run;
    QByteArray folder;         // Run, Check: the folder to work on; empty means the current folder
    bool chooseFolder = false; // Run: no folder given, ask for one
    bool save = false;         // Check: also write the report
    bool json = false;         // Check: print one JSON object instead of the lines
    QString message;           // Fail: what is wrong, one line for standard error
};

enum class PathKind { Folder, NotFolder, Missing };
using PathProbe = std::function<PathKind(const QByteArray& path)>;

// What is at the path on disk, following links. A path that cannot be looked up for another
// reason than its absence (a parent that may not be entered) counts as a folder: entering it
// then fails with the reason.
PathKind probePath(const QByteArray& path);

// args are the arguments after the program's name. Never touches the disk itself: probe says
// what each path is. The check's folder is not probed: the check opens it and says why it
// cannot. Messages are in the language of the installed translation (English without one);
// arguments echoed in them are quoted for charset.
StartOptions parseStartOptions(const QList<QByteArray>& args, const PathProbe& probe,
                               const OutputCharset& charset = OutputCharset::utf8());

// The text of --help, ending in a newline, in the language of the installed translation.
QString usageText();

// The remembered game folder as stored: the path's bytes and a newline. Anything else
// (empty, relative, several lines, NUL bytes, longer than a path can be) is no folder.
std::optional<QByteArray> parseRememberedFolder(const QByteArray& stored);
QByteArray rememberedFolderText(const QByteArray& folder);

// Longest stored text read back; longer files are ignored rather than cut.
inline constexpr qsizetype kRememberedFolderMax = 4096;
