// The time limit of a build on probation: a heartbeat answered in time ends
// it, silence until the deadline times it out, and neither changes once the
// other has happened.
#include "cmd/probation.h"

#include <thread>

#include <gtest/gtest.h>

namespace cmd {
namespace {

using namespace std::chrono_literals;
using Outcome = ProbationWatch::Outcome;

TEST(ProbationWatch, OutcomeOfTheTimeLimit) {
  const struct {
    const char* name;
    bool begun;
    std::chrono::milliseconds answerAfter;  // negative: no heartbeat answered
    std::chrono::milliseconds limit;
    Outcome outcome;
  } cases[] = {
      {"answered in time", true, 20ms, 10s, Outcome::kPassed},
      {"answered before the wait", true, 0ms, 10s, Outcome::kPassed},
      {"no answer", true, -1ms, 50ms, Outcome::kTimedOut},
      {"answered too late", true, 300ms, 50ms, Outcome::kTimedOut},
      {"answered before probation began", false, 0ms, 50ms, Outcome::kTimedOut},
  };
  for (const auto& c : cases) {
    ProbationWatch w;
    if (!c.begun) w.answered();
    w.begin();
    EXPECT_TRUE(w.active()) << c.name;
    std::thread heartbeat;
    if (c.answerAfter == 0ms && c.begun) {
      w.answered();
    } else if (c.answerAfter > 0ms) {
      heartbeat = std::thread([&w, d = c.answerAfter] {
        std::this_thread::sleep_for(d);
        w.answered();
      });
    }
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(w.waitOutcome(start + c.limit), c.outcome) << c.name;
    if (c.outcome == Outcome::kTimedOut) {
      EXPECT_GE(std::chrono::steady_clock::now() - start, c.limit) << c.name;
    }
    if (heartbeat.joinable()) heartbeat.join();
    EXPECT_FALSE(w.active()) << c.name;  // over, whatever came after
  }
}

}  // namespace
}  // namespace cmd
