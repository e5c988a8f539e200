// A periodic ticker with at most one pending tick: ticks fall on fixed
// multiples of the period after the start; when the work of one tick outlasts
// the period, the next tick runs as soon as it ends and further missed ticks
// are dropped. The clock is a seam so tests can drive the rhythm.
#pragma once

#include <chrono>
#include <functional>

namespace cmd {

class Clock {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  virtual ~Clock() = default;
  virtual TimePoint now() = 0;
  virtual void sleepUntil(TimePoint t) = 0;
};

// The real steady clock. Thread-safe.
Clock& steadyClock();

// Calls `tick` at start + period, start + 2 * period, ... until it returns
// false (the agent's loops never stop; tests do). Runs on the caller's thread.
void runTicker(std::chrono::milliseconds period, const std::function<bool()>& tick,
               Clock& clock = steadyClock());

}  // namespace cmd
