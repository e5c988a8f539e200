#include "platform/dumpable.h"

#if defined(__linux__)
#include <sys/prctl.h>
#endif

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace platform {

#if defined(__linux__)

base::Status disableCoreDumps() {
  if (::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0) {
    return base::fail(fmt::format("prctl: {}", std::strerror(errno)));
  }
  return {};
}

base::Result<bool> isDumpable() {
  const int r = ::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0);
  if (r < 0) return base::fail(fmt::format("prctl: {}", std::strerror(errno)));
  return r != 0;
}

#else

base::Status disableCoreDumps() { return {}; }
base::Result<bool> isDumpable() { return true; }

#endif

}  // namespace platform
