// The threads of the agent's loops. Each loop body runs on a detached thread
// of its own that ends with the process. The loops report their failures as
// values; what still escapes a body (memory exhaustion, a bug) is caught at
// the top of its thread, logged, and then handled as the loop's policy says.
#pragma once

#include <chrono>
#include <functional>
#include <string_view>

#include "cmd/ticker.h"

namespace cmd {

// What a loop's thread does with an exception that escapes the loop body.
struct EscapePolicy {
  enum class Then {
    kRestartAfterPause,  // log it, pause, run the body again from its start
    kEndThread,          // log it and end the thread: the loop is gone
  };
  Then then = Then::kEndThread;
  // The log line is "<label>: <what()>", or `unknownLine` for an exception
  // that is not a std::exception. Both must outlive the thread (literals).
  std::string_view label;
  std::string_view unknownLine;
  std::chrono::milliseconds pause{0};  // before a restart
};

// Runs `body` on the caller's thread until it returns, applying `policy` to
// whatever escapes it; pauses sleep on `clock`. Returns when the body
// returns, or after the first escape under kEndThread.
void runLoopGuarded(const std::function<void()>& body, const EscapePolicy& policy,
                    Clock& clock = steadyClock());

// runLoopGuarded on a new detached thread with the steady clock.
void startLoopThread(std::function<void()> body, EscapePolicy policy);

}  // namespace cmd
