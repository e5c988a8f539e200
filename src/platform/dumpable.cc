#include "platform/dumpable.h"

#if defined(__linux__)
#include <sys/prctl.h>
#elif defined(__APPLE__)
#include <sys/resource.h>
#include <sys/types.h>
#if __has_include(<sys/ptrace.h>)
#include <sys/ptrace.h>
#else
// The cross toolchain's macOS headers leave <sys/ptrace.h> out; libSystem
// has the call. Declaration and request number as in XNU's bsd/sys/ptrace.h.
extern "C" int ptrace(int request, pid_t pid, caddr_t addr, int data);
#define PT_DENY_ATTACH 31
#endif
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

#elif defined(__APPLE__)

// macOS has no one mark: the core file size limit goes to zero (the hard
// limit stays, so a child may raise its own again), and the kernel refuses
// debuggers from now on (PT_DENY_ATTACH; the image of an execve starts
// without it).
base::Status disableCoreDumps() {
  struct rlimit core {};
  if (::getrlimit(RLIMIT_CORE, &core) != 0) {
    return base::fail(fmt::format("getrlimit: {}", std::strerror(errno)));
  }
  core.rlim_cur = 0;
  if (::setrlimit(RLIMIT_CORE, &core) != 0) {
    return base::fail(fmt::format("setrlimit: {}", std::strerror(errno)));
  }
  if (::ptrace(PT_DENY_ATTACH, 0, nullptr, 0) != 0) {
    return base::fail(fmt::format("ptrace: {}", std::strerror(errno)));
  }
  return {};
}

base::Result<bool> isDumpable() {
  struct rlimit core {};
  if (::getrlimit(RLIMIT_CORE, &core) != 0) {
    return base::fail(fmt::format("getrlimit: {}", std::strerror(errno)));
  }
  return core.rlim_cur != 0;
}

#else

base::Status disableCoreDumps() { return {}; }
base::Result<bool> isDumpable() { return true; }

#endif

}  // namespace platform
