// Whether the process's memory may leave it: core dumps, and other processes
// of the same user reading /proc/<pid>/mem or attaching a debugger. The agent
// reads its private key on every signed request, so it turns this off at
// start.
#pragma once

#include "base/error.h"

namespace platform {

// Marks the process non-dumpable (prctl PR_SET_DUMPABLE 0 on Linux): no core
// file, the files in /proc/<pid> owned by root, no ptrace by the same user.
// An execve resets the mark, so each image calls this itself. On macOS the
// core file size limit drops to zero and debuggers are refused
// (PT_DENY_ATTACH). Nothing on other systems. Errors: "prctl: <errno text>"
// (macOS: "setrlimit: ", "ptrace: "). Thread-safe.
base::Status disableCoreDumps();

// Whether the process is dumpable now (PR_GET_DUMPABLE; on macOS, whether
// the core file size limit is above zero); always true on other systems.
// Thread-safe.
base::Result<bool> isDumpable();

}  // namespace platform
