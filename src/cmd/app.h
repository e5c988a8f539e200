// The program: settings, the command table, parsing and dispatch.
#pragma once

namespace cmd {

// Runs the program with the process's arguments; returns the exit status.
int runApp(int argc, char** argv);

}  // namespace cmd
