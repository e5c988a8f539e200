#include "tools/devmanager/stop_wait.h"

#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/signals.h"

namespace devtools {

void prepareStopSignals() { platform::blockStopSignals(); }

int waitForStop(std::optional<std::chrono::seconds> limit) {
  if (!limit) return platform::waitStopSignal();
  // The watcher may still be blocked in sigwait when main returns, so what
  // it touches lives for the whole process.
  struct Shared {
    std::mutex mu;
    std::condition_variable cv;
    int signal = 0;
  };
  static Shared* shared = new Shared;
  std::thread([] {
    const int sig = platform::waitStopSignal();
    std::lock_guard lock(shared->mu);
    shared->signal = sig;
    shared->cv.notify_all();
  }).detach();
  std::unique_lock lock(shared->mu);
  shared->cv.wait_for(lock, *limit, [] { return shared->signal != 0; });
  return shared->signal;
}

}  // namespace devtools
