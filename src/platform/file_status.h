// Who owns a file and who may change it: what the updater asks before it
// writes beside the executable. Thread-safe.
#pragma once

#include <cstdint>
#include <string>

#include "base/error.h"

namespace platform {

struct FileStatus {
  bool isDir = false;
  unsigned mode = 0;     // permission bits with set-id and sticky bits (07777)
  uint32_t ownerId = 0;  // numeric user id of the owner
};

// stat(2), following symbolic links. Errors: "stat <path>: <reason>", kind
// kNotFound when nothing is there.
base::Result<FileStatus> fileStatus(const std::string& path);

// The effective user id of this process: the user whose rights its file
// operations have.
uint32_t effectiveUserId();

}  // namespace platform
