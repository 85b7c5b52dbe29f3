#pragma once

struct StartOptions;

// R8Ired --check: the headless check on the given folder, wired to this process's standard
// streams, terminal and signals. Creates no application object and needs no display.
// Returns the exit status.
int runCheckCommand(const StartOptions& options);
