#pragma once

// The start-up sequence, once CApp is started: seeds the generator, checks the executable, binds
// the configuration, decides the variant and shows its main window modeless. Throws AppError
// (through the callers' guard) when the configuration cannot be created or the Unicode
// windows cannot be loaded.
void Main();

// Runs the program: the command line (see StartOptions.h), the game folder, the toolkit, Main
// inside the error guard, then the event loop until the last window closes. Returns the exit
// code: 0, 1 after the error report, 2 for a wrong command line. --check runs without the
// toolkit and returns the check's status (app/CheckCommand.h).
int runProgram(int argc, char** argv);
