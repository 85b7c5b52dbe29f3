#pragma once

// Runs the program: the start-up sequence, then the event loop. Returns the exit code.
int runProgram(int argc, char** argv);
