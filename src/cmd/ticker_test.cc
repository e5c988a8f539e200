#include "cmd/ticker.h"

#include <gtest/gtest.h>

#include <vector>

namespace cmd {
namespace {

using namespace std::chrono_literals;

// A clock that jumps: sleeping moves it forward, work adds its own duration.
class FakeClock : public Clock {
 public:
  TimePoint now() override { return t_; }
  void sleepUntil(TimePoint t) override {
    if (t > t_) t_ = t;
  }
  void advance(std::chrono::milliseconds d) { t_ += d; }
  long at() const { return std::chrono::duration_cast<std::chrono::milliseconds>(t_.time_since_epoch()).count(); }

 private:
  TimePoint t_{};
};

TEST(Ticker, KeepsTheRhythmAndKeepsOnlyOnePendingTick) {
  FakeClock clock;
  std::vector<long> starts;
  // Work durations per tick: the third tick takes 3.5 periods.
  const std::vector<std::chrono::milliseconds> work = {0ms, 100ms, 52500ms, 0ms, 0ms};
  runTicker(15s, [&] {
    starts.push_back(clock.at());
    clock.advance(work[starts.size() - 1]);
    return starts.size() < work.size();
  }, clock);
  // First tick one period after start; the slow third tick (45 s .. 97.5 s)
  // leaves one pending tick, run at once at 97.5 s; then back on the 15 s grid.
  EXPECT_EQ(starts, (std::vector<long>{15000, 30000, 45000, 97500, 105000}));
}

}  // namespace
}  // namespace cmd
