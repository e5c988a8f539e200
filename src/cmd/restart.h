// Restarting the agent in place once a new executable is on disk.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/output.h"

namespace cmd {

// Writes "Update agent, restarting..." to `out`, looks the program up under
// the name it was started with (its first argument) the way a shell does,
// and replaces the process image with it, passing the same arguments and
// environment. Returns only on failure, after writing "Error finding
// executable: <err>" or "Error restarting process: <err>". `out` must pass
// each line on at once (base::stdoutOutput() flushes it): the process image
// may be gone a moment later. Called from the update loop's thread; other
// threads simply end with the old image. Restart and stop exclude each
// other: when the stop-signal waiter has already taken a signal (the
// process is ending) it returns at once without a line; otherwise a stop
// signal that arrives meanwhile is not taken but stays pending across the
// exec, and the new image takes it when its start-up ends.
void restart(base::Output& out);

// The outside world of restart(), for tests.
struct RestartDeps {
  std::vector<std::string> args;  // the process's arguments, argv[0] first
  std::function<base::Result<std::string>(const std::string& name)> lookPath;
  std::function<base::Error(const std::string& path, const std::vector<std::string>& args)> exec;
};
void restartWith(const RestartDeps& deps, base::Output& out);

}  // namespace cmd
