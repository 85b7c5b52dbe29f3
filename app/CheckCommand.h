#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <functional>

struct StartOptions;
class OutputCharset;

// What the program does without a window: --help, --version, a wrong command line and
// --check. Sets the locale up (its character set for the standard streams, Chinese texts
// under zh_* locales) and returns the exit status. args are the arguments after the program's
// name; versionText gives what --version prints.
int runTerminalCommand(const QList<QByteArray>& args, const std::function<QString()>& versionText);

// For a folder given for the windows that cannot be entered: the reason on standard error, in
// the terminal's language and character set, the folder quoted as the check quotes names.
void reportFolderNotEntered(const QByteArray& folder, int error);

// R8Ired --check: the headless check on the given folder, wired to this process's standard
// streams, terminal and signals. Creates no application object of the program's own and needs
// no display. Returns the exit status.
int runCheckCommand(const StartOptions& options, const OutputCharset& charset);
