// Restarting the agent in place once a new executable is on disk.
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "base/error.h"

namespace cmd {

// Prints "Update agent, restarting..." on standard output, looks the program
// up under the name it was started with (its first argument) the way a shell
// does, and replaces the process image with it, passing the same arguments
// and environment. Returns only on failure, after printing
// "Error finding executable: <err>" or "Error restarting process: <err>".
// Called from the update loop's thread; other threads simply end with the
// old image.
void restart();

// The outside world of restart(), for tests.
struct RestartDeps {
  std::vector<std::string> args;  // the process's arguments, argv[0] first
  std::function<base::Result<std::string>(const std::string& name)> lookPath;
  std::function<base::Error(const std::string& path, const std::vector<std::string>& args)> exec;
  std::FILE* out = stdout;
};
void restartWith(const RestartDeps& deps);

}  // namespace cmd
