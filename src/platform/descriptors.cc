#include "platform/descriptors.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#if defined(__linux__)
#include <sys/syscall.h>
#endif

#include <algorithm>
#include <cerrno>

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

#if !defined(__linux__)
bool setCloseOnExec(int fd) {
  const int flags = ::fcntl(fd, F_GETFD);
  return flags >= 0 && ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC) == 0;
}

int closeOnFailure(int fd) {
  const int err = errno;
  ::close(fd);
  errno = err;
  return -1;
}
#endif

}  // namespace

int socketCloseOnExec(int family, int type, int protocol) {
#if defined(__linux__)
  return ::socket(family, type | SOCK_CLOEXEC, protocol);
#else
  const int fd = ::socket(family, type, protocol);
  if (fd < 0 || setCloseOnExec(fd)) return fd;
  return closeOnFailure(fd);
#endif
}

int pipeCloseOnExec(int fds[2]) {
#if defined(__linux__)
  return ::pipe2(fds, O_CLOEXEC);
#else
  if (::pipe(fds) != 0) return -1;
  if (setCloseOnExec(fds[0]) && setCloseOnExec(fds[1])) return 0;
  const int err = errno;
  ::close(fds[0]);
  ::close(fds[1]);
  errno = err;
  return -1;
#endif
}

void closeOnExecPastStandardStreams() {
  if (markRangeCloseOnExec()) return;
  const long open = std::min(::sysconf(_SC_OPEN_MAX), 1L << 20);
  for (int fd = 3; fd < open; ++fd) {
    const int flags = ::fcntl(fd, F_GETFD);
    if (flags >= 0 && (flags & FD_CLOEXEC) == 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
  }
}

}  // namespace platform
