// The small files the updater keeps for itself (the check time, the newest
// version record seen) and the checks it makes before it writes beside the
// executable. The executable's folder may hold entries that someone else
// planted there; nothing here writes through them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "platform/file_status.h"

namespace update {

// Publishes `data` at `path` through "<path>.tmp": the temporary file is
// created afresh (a stale one removed first; never opened through a link
// planted under that name) with `mode` before the umask, flushed to disk, and
// renamed over `path`, which replaces a link standing there rather than its
// target. A reader sees the old content or the whole new one. Errors: the
// file system's, naming the temporary file or the rename. Not thread-safe
// for the same path.
base::Status writeStateFile(const std::string& path, std::string_view data, unsigned mode);

// Why an update must not write into the folder `dir` whose status is `st`,
// for a process running as user `userId`: the folder belongs to someone else
// than that user or root, or its group or others may write there. Either
// lets another user swap in an executable the agent would then run. The
// reason says what to change; empty when the folder is fine. Pure.
std::optional<std::string> unsafeFolderReason(const std::string& dir,
                                              const platform::FileStatus& st, uint32_t userId);

}  // namespace update
