// Whether the process's memory may leave it: core dumps, and other processes
// of the same user reading /proc/<pid>/mem or attaching a debugger. The agent
// reads its private key on every signed request, so it turns this off at
// start.
#pragma once

#include "base/error.h"

namespace platform {

// Marks the process non-dumpable (prctl PR_SET_DUMPABLE 0 on Linux): no core
// file, the files in /proc/<pid> owned by root, no ptrace by the same user.
// An execve resets the mark, so each image calls this itself. Nothing on
// systems without the call. Errors: "prctl: <errno text>". Thread-safe.
base::Status disableCoreDumps();

// Whether the process is dumpable now (PR_GET_DUMPABLE); always true on
// systems without the call. Thread-safe.
base::Result<bool> isDumpable();

}  // namespace platform
