// The check the updater makes before it writes beside the executable. (Its
// own small files, the check time and the newest version record seen, are
// published with platform::publishFile, never through a planted link.)
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/file_status.h"

namespace update {

// Why an update must not write into the folder `dir` whose status is `st`,
// for a process running as user `userId`: the folder belongs to someone else
// than that user or root, or its group or others may write there. Either
// lets another user swap in an executable the agent would then run. The
// reason says what to change; empty when the folder is fine. Pure.
std::optional<std::string> unsafeFolderReason(const std::string& dir,
                                              const platform::FileStatus& st, uint32_t userId);

}  // namespace update
