// Child processes: found through PATH, started with posix_spawn, always
// waited for. Thread-safe (each call owns its child and its pipe).
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace platform {

struct RunOptions {
  bool captureStdout = false;  // otherwise standard output goes to /dev/null
  // Kill the child (SIGKILL) when it runs longer; no limit when empty.
  std::optional<std::chrono::milliseconds> timeout;
  // How long a child killed at its time-out may take to be gone. One stuck
  // in the kernel (nvidia-smi on a broken driver) dies only when its system
  // call returns, which may be never: past this it is left to a reaper
  // thread, and the run reports it killed.
  std::chrono::milliseconds killGrace{5000};
  size_t maxOutput = 16 << 20;  // captured bytes kept; the rest is drained
  // Start the child in a session of its own (setsid): it has no controlling
  // terminal, so it can neither open /dev/tty nor be stopped by the
  // terminal's job control, and it leads its own process group as before.
  bool newSession = false;
};

struct RunResult {
  int exitCode = -1;  // valid when !signaled
  bool signaled = false;
  int termSignal = 0;
  bool timedOut = false;
  std::string output;  // captured standard output

  bool ok() const { return !signaled && exitCode == 0; }
  // "exit status 1", "signal: killed", the way the system reports a child.
  std::string statusText() const;
};

// Runs argv[0] (searched along PATH when it has no "/") with the given
// arguments; standard input and standard error are /dev/null, and the child
// inherits no other descriptor. The error is
// returned only when the program could not be started, for example
//   exec: "ollama": executable file not found in $PATH   (kind kNotFound)
// A child that ran is a RunResult, whatever its exit. With a timeout the call
// returns within about timeout + killGrace: a child still there then is
// reported as killed (timedOut, signaled, SIGKILL) and reaped in the
// background once it is gone.
base::Result<RunResult> runProcess(const std::vector<std::string>& argv,
                                   const RunOptions& options = {});

// Looks a program up the way a shell does: a name with a "/" is a path that
// must be an executable regular file; other names are searched along PATH.
// Empty PATH elements are skipped: they do not stand for the working folder
// (an explicit "." still does).
base::Result<std::string> lookPath(const std::string& name);

// lookPath with `pathList` (colon-separated folders) in place of $PATH.
base::Result<std::string> lookPathIn(const std::string& name, std::string_view pathList);

}  // namespace platform
