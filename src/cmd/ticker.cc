#include "cmd/ticker.h"

#include <thread>

namespace cmd {
namespace {

class SteadyClock : public Clock {
 public:
  TimePoint now() override { return std::chrono::steady_clock::now(); }
  void sleepUntil(TimePoint t) override { std::this_thread::sleep_until(t); }
};

}  // namespace

Clock& steadyClock() {
  static SteadyClock clock;
  return clock;
}

void runTicker(std::chrono::milliseconds period, const std::function<bool()>& tick, Clock& clock) {
  const Clock::TimePoint start = clock.now();
  Clock::TimePoint next = start + period;
  for (;;) {
    clock.sleepUntil(next);
    if (!tick()) return;
    next += period;
    const Clock::TimePoint now = clock.now();
    if (now >= next) {
      // Ticks fell while the work ran: one stays pending (the latest), the
      // rest are dropped, and the rhythm keeps its phase.
      const auto missed = (now - start) / period;
      next = start + missed * period;
    }
  }
}

}  // namespace cmd
