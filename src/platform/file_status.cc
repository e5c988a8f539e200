#include "platform/file_status.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>

namespace platform {

base::Result<FileStatus> fileStatus(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    const int err = errno;
    std::string text = std::strerror(err);
    if (!text.empty())
      text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    return base::fail(fmt::format("stat {}: {}", path, text),
                      err == ENOENT ? base::ErrorKind::kNotFound : base::ErrorKind::kGeneric);
  }
  return FileStatus{.isDir = S_ISDIR(st.st_mode),
                    .mode = static_cast<unsigned>(st.st_mode & 07777),
                    .ownerId = static_cast<uint32_t>(st.st_uid)};
}

uint32_t effectiveUserId() { return static_cast<uint32_t>(::geteuid()); }

}  // namespace platform
