#include "platform/signals.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#if defined(__linux__)
#include <sys/signalfd.h>
#elif defined(__APPLE__)
#include <sys/event.h>
#include <unistd.h>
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

// Whether a stop signal is pending for the calling thread. Linux keeps a
// signal sent to the process, blocked in every thread, with the process, so
// every thread sees it here; macOS leaves it with one thread (the first), so
// only that one does.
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
  // macOS: stop signals the kernel reported (stopQueue) and no waiter took.
  long reported = 0;
};

Ending& ending() {
  static Ending* e = new Ending;
  return *e;
}

#if defined(__APPLE__)
// macOS has no signalfd, and sigpending(2) sees only the calling thread's
// signals, while the kernel leaves a signal blocked everywhere with the
// first thread. A kqueue reports every stop signal sent to the process,
// blocked or not, from the moment it exists: made once, when the signals are
// blocked, before any can arrive unnoticed. -1 when there is none.
int stopQueue() {
  static const int kq = [] {
    const int q = ::kqueue();
    if (q < 0) return -1;
    struct kevent changes[2];
    EV_SET(&changes[0], SIGINT, EVFILT_SIGNAL, EV_ADD | EV_CLEAR, 0, 0, nullptr);
    EV_SET(&changes[1], SIGTERM, EVFILT_SIGNAL, EV_ADD | EV_CLEAR, 0, 0, nullptr);
    if (::kevent(q, changes, 2, nullptr, 0, nullptr) != 0) {
      ::close(q);
      return -1;
    }
    return q;
  }();
  return kq;
}
#endif

// Returns once a stop signal is pending, without taking it: a signal taken
// while a replacement is under way would be lost with the old image.
void waitUntilPending(const sigset_t& set) {
#if defined(__APPLE__)
  (void)set;
  Ending& e = ending();
  for (const int kq = stopQueue(); kq >= 0;) {
    {
      std::lock_guard lock(e.mu);
      if (e.reported > 0) return;
    }
    // One pending since before the queue existed (kept through the execve
    // of a restart) is with the first thread, where the agent waits.
    if (stopPending()) return;
    struct kevent event {};
    if (::kevent(kq, nullptr, 0, &event, 1, nullptr) == 1) {
      std::lock_guard lock(e.mu);
      e.reported += static_cast<long>(event.data);
    }
  }
#endif
#if defined(__linux__)
  // A signalfd is readable while one of its signals is pending.
  UniqueFd fd(::signalfd(-1, &set, SFD_CLOEXEC));
  if (fd) {
    pollfd p{fd.get(), POLLIN, 0};
    while (::poll(&p, 1, -1) < 0 && errno == EINTR) {
    }
    return;
  }
#elif !defined(__APPLE__)
  (void)set;
#endif
  // Elsewhere (or without a descriptor to spare): look a few times a second.
  while (!stopPending()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

}  // namespace

void blockStopSignals() {
  const sigset_t set = stopSet();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
#if defined(__APPLE__)
  (void)stopQueue();
#endif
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
    if (sigwait(&set, &sig) == 0) {
      std::lock_guard lock(e.mu);
      if (e.reported > 0) --e.reported;
      return sig;
    }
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
