#include "cmd/ticker.h"

#include <gtest/gtest.h>

#include <vector>

#include "cmd/test_util.h"

namespace cmd {
namespace {

using namespace std::chrono_literals;

TEST(Ticker, KeepsTheRhythmAndKeepsOnlyOnePendingTick) {
  JumpClock clock;
  std::vector<long> starts;
  // Work durations per tick: the third tick takes 3.5 periods.
  const std::vector<std::chrono::milliseconds> work = {0ms, 100ms, 52500ms, 0ms, 0ms};
  runTicker(
      15s,
      [&] {
        starts.push_back(clock.at());
        clock.advance(work[starts.size() - 1]);
        return starts.size() < work.size();
      },
      clock);
  // First tick one period after start; the slow third tick (45 s .. 97.5 s)
  // leaves one pending tick, run at once at 97.5 s; then back on the 15 s grid.
  EXPECT_EQ(starts, (std::vector<long>{15000, 30000, 45000, 97500, 105000}));
}

}  // namespace
}  // namespace cmd
