#include "platform/descriptors.h"

#include <fcntl.h>
#include <unistd.h>

#if defined(__linux__)
#include <sys/syscall.h>
#endif

#include <algorithm>

namespace platform {
namespace {

#if defined(__linux__)
// The raw system call: the C library's close_range wrapper is younger
// (glibc 2.34) than the oldest C library the release build runs on.
#ifndef SYS_close_range
#define SYS_close_range 436
#endif
constexpr unsigned kCloseRangeCloexec = 1U << 2;  // CLOSE_RANGE_CLOEXEC

bool markRangeCloseOnExec() { return ::syscall(SYS_close_range, 3U, ~0U, kCloseRangeCloexec) == 0; }
#else
bool markRangeCloseOnExec() { return false; }
#endif

}  // namespace

void closeOnExecPastStandardStreams() {
  if (markRangeCloseOnExec()) return;
  const long open = std::min(::sysconf(_SC_OPEN_MAX), 1L << 20);
  for (int fd = 3; fd < open; ++fd) {
    const int flags = ::fcntl(fd, F_GETFD);
    if (flags >= 0 && (flags & FD_CLOEXEC) == 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
  }
}

}  // namespace platform
