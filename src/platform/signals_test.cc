#include "platform/signals.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include "platform/executable.h"

namespace platform {
namespace {

// Runs `body` in a child process (signals are process-wide) and gives its
// exit status; the body reports a failure on standard error and exits non-zero.
int inChild(const std::function<int()>& body) {
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(body());
  int status = 0;
  ::waitpid(pid, &status, 0);
  return status;
}

int fail(int code, const char* why) {
  std::fprintf(stderr, "child: %s\n", why);
  return code;
}

bool readable(int fd, int ms) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, ms) == 1;
}

bool termPending() {
  sigset_t pending;
  sigemptyset(&pending);
  sigpending(&pending);
  return sigismember(&pending, SIGTERM) == 1;
}

// The hexadecimal signal set of one line of /proc/<pid>/status.
unsigned long long maskOf(const std::string& status, const std::string& field) {
  std::istringstream lines(status);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind(field + ":", 0) == 0)
      return std::stoull(line.substr(field.size() + 1), nullptr, 16);
  }
  return 0;
}

// A stop signal that arrives while the image is being replaced is neither
// lost nor delivered to the old image: it stays blocked and pending in the
// new one, which takes it when it waits for one.
TEST(StopSignals, ExecKeepsAPendingStopForTheNewImage) {
  if (!std::filesystem::exists("/proc/self/status")) GTEST_SKIP() << "no /proc";
  int out[2] = {-1, -1};
  ASSERT_EQ(::pipe(out), 0);
  const int status = inChild([&] {
    ::dup2(out[1], 1);
    ::close(out[0]);
    ::close(out[1]);
    blockStopSignals();
    ::kill(::getpid(), SIGTERM);
    execReplace("/bin/cat", {"cat", "/proc/self/status"});
    return fail(127, "exec failed");
  });
  ::close(out[1]);
  std::string text;
  char buf[4096];
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;)
    text.append(buf, static_cast<size_t>(n));
  ::close(out[0]);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << (WIFSIGNALED(status) ? "ended by signal " + std::to_string(WTERMSIG(status)) : "") << text;
  const unsigned long long term = 1ULL << (SIGTERM - 1);
  const unsigned long long intr = 1ULL << (SIGINT - 1);
  EXPECT_EQ(maskOf(text, "SigBlk") & (term | intr), term | intr) << text;
  EXPECT_EQ(maskOf(text, "ShdPnd") & term, term) << text;
}

// Stop and replacement exclude each other: while a replacement is under
// way the waiter leaves the signal pending; when it is given up the waiter
// takes the signal, and from then on no replacement begins.
TEST(StopSignals, StopAndImageReplacementExcludeEachOther) {
  const int status = inChild([] {
    blockStopSignals();
    if (!beginImageReplacement()) return fail(1, "replacement refused before any stop");
    int took[2] = {-1, -1};
    if (::pipe(took) != 0) return fail(2, "pipe");
    std::thread waiter([&] {
      const int sig = waitStopSignal();
      (void)!::write(took[1], &sig, sizeof sig);
    });
    ::kill(::getpid(), SIGTERM);
    if (readable(took[0], 500)) return fail(3, "the waiter took the signal during the replacement");
    if (!termPending()) return fail(4, "the signal is no longer pending");
    endImageReplacement();
    if (!readable(took[0], 30000)) return fail(5, "the waiter did not take the signal");
    int sig = 0;
    if (::read(took[0], &sig, sizeof sig) != sizeof sig || sig != SIGTERM) {
      return fail(6, "the waiter returned another signal");
    }
    waiter.join();
    if (beginImageReplacement()) return fail(7, "replacement began after a stop was taken");
    return 0;
  });
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}

}  // namespace
}  // namespace platform
