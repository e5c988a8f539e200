#include "platform/signals.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#if defined(__linux__)
#include <sys/signalfd.h>
#endif

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/unique_fd.h"

namespace platform {
namespace {

sigset_t stopSet() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

bool stopPending() {
  sigset_t pending;
  sigemptyset(&pending);
  sigpending(&pending);
  return sigismember(&pending, SIGINT) == 1 || sigismember(&pending, SIGTERM) == 1;
}

// Who ends the process: a stop or a replacement of its image. Never
// destroyed, as threads may still use it while the process exits.
struct Ending {
  std::mutex mu;
  std::condition_variable cv;
  bool replacing = false;
  bool stopping = false;
};

Ending& ending() {
  static Ending* e = new Ending;
  return *e;
}

// Returns once a stop signal is pending, without taking it: a signal taken
// while a replacement is under way would be lost with the old image.
void waitUntilPending(const sigset_t& set) {
#if defined(__linux__)
  // A signalfd is readable while one of its signals is pending.
  UniqueFd fd(::signalfd(-1, &set, SFD_CLOEXEC));
  if (fd) {
    pollfd p{fd.get(), POLLIN, 0};
    while (::poll(&p, 1, -1) < 0 && errno == EINTR) {
    }
    return;
  }
#else
  (void)set;
#endif
  // Elsewhere (or without a descriptor to spare): look a few times a second.
  while (!stopPending()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

}  // namespace

void blockStopSignals() {
  const sigset_t set = stopSet();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

int waitStopSignal() {
  const sigset_t set = stopSet();
  Ending& e = ending();
  for (;;) {
    waitUntilPending(set);
    {
      std::unique_lock lock(e.mu);
      if (e.replacing) {
        e.cv.wait(lock, [&] { return !e.replacing; });
        continue;
      }
      e.stopping = true;
    }
    // The signal is still pending (unless another waiter took it, when this
    // one waits for the next).
    int sig = 0;
    if (sigwait(&set, &sig) == 0) return sig;
  }
}

bool beginImageReplacement() {
  Ending& e = ending();
  std::lock_guard lock(e.mu);
  if (e.stopping) return false;
  e.replacing = true;
  return true;
}

void endImageReplacement() {
  Ending& e = ending();
  {
    std::lock_guard lock(e.mu);
    e.replacing = false;
  }
  e.cv.notify_all();
}

}  // namespace platform
