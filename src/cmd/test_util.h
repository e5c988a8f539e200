// Helpers for the tests of the agent's loops.
#pragma once

#include <chrono>

#include "cmd/ticker.h"
#include "tests/support/log_lines.h"

namespace cmd {

using testsupport::logMessages;

// A clock whose sleeps return at once, having moved its time on.
class JumpClock : public Clock {
 public:
  TimePoint now() override { return t_; }
  void sleepUntil(TimePoint t) override {
    if (t > t_) t_ = t;
  }
  void advance(std::chrono::milliseconds d) { t_ += d; }
  long at() const {
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(t_.time_since_epoch()).count());
  }

 private:
  TimePoint t_{};
};

}  // namespace cmd
