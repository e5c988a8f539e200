// Putting a verified new executable in place of the running one.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace update {

// The steps of the swap, in order; a hook may stop after any of them.
enum class SwapStep {
  kNewWritten = 1,  // ".<name>.new" written and flushed to disk
  kNewStarted,      // the new executable answered --help
  kOldCleared,      // a left-over ".<name>.old" removed
  kBackedUp,        // the executable hard-linked (or copied) to ".<name>.old"
  kRenamed,         // ".<name>.new" renamed over the executable
  kDirSynced,       // the folder flushed to disk
  kBackupRemoved,   // ".<name>.old" removed
};

struct SwapHooks {
  // Runs the new executable once; an error refuses the swap. Empty: the real
  // check, checkNewExecutableStarts.
  std::function<base::Status(const std::string& newPath)> checkStarts;
  // Called after each step. An error stops the swap there, as a crash would:
  // nothing is cleaned up and the error is returned as the swap error.
  std::function<base::Status(SwapStep step)> afterStep;
};

struct SwapErrors {
  std::optional<base::Error> swap;    // the swap failed
  std::optional<base::Error> repair;  // putting the previous executable back failed too
};

// Replaces the file at `exePath` (not following a symbolic link there) with
// `bytes`, so that the path always holds either the complete previous or the
// complete new executable:
//   1. write ".<name>.new" beside it, created afresh (whatever stands at
//      that name removed first, never written through a link), with the
//      permission bits of the executable it replaces plus the owner's
//      execute bit, whatever the umask; fsync;
//   2. run it with --help (checkStarts); on failure remove it and fail with
//      "new executable failed to start: <why>";
//   3. remove a left-over ".<name>.old", hard-link the executable there (or,
//      when linking is impossible, copy it into a file created afresh with
//      the same bits);
//   4. rename ".<name>.new" over the executable (one rename(2));
//   5. fsync the folder, remove ".<name>.old".
// A failure to read the executable's status, to write or to back up leaves
// the executable untouched and is the swap error; a ".<name>.new" that could
// not be written whole is removed. If the rename fails and the executable is
// gone, the backup is renamed back; a failure of that is the repair error.
// Not thread-safe with other swaps of the same file.
SwapErrors replaceExecutable(const std::string& exePath, std::string_view bytes,
                             const SwapHooks& hooks = {});

// Runs `path --help` (killed after `timeout`) and checks that it exits 0 and
// prints the root usage ("Usage:" and "zelk_agent [command]"). Errors: the
// reason, for example "exit status 1", "killed after 10s" or "no usage text
// in its output". Thread-safe.
base::Status checkNewExecutableStarts(const std::string& path,
                                      std::chrono::milliseconds timeout = std::chrono::seconds(10));

}  // namespace update
