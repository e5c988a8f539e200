/*
 * Runs a loop body under an EscapePolicy. runLoopGuarded catches whatever escapes, logs it, then
 * returns or sleeps on the clock and runs the body again. startLoopThread does this on a detached
 * thread.
 */
#include "cmd/loop_thread.h"

#include <exception>
#include <thread>

#include "base/log.h"

namespace cmd {

void runLoopGuarded(const std::function<void()>& body, const EscapePolicy& policy, Clock& clock) {
  for (;;) {
    try {
      body();
      return;
    } catch (const std::exception& e) {
      base::logf("{}: {}", policy.label, e.what());
    } catch (...) {
      base::logMsg(policy.unknownLine);
    }
    // Under kEndThread the thread ends at once, with no pause.
    if (policy.then == EscapePolicy::Then::kEndThread) return;
    clock.sleepUntil(clock.now() + policy.pause);
  }
}

void startLoopThread(std::function<void()> body, EscapePolicy policy) {
  std::thread([body = std::move(body), policy] { runLoopGuarded(body, policy); }).detach();
}

}  // namespace cmd
