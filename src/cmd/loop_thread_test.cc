/*
 * Tests runLoopGuarded and startLoopThread. The table test drives the body from a plan of steps,
 * one per run, on a JumpClock so that pauses cost no real time. It checks the runs, the stderr log
 * lines and the time paused. The second test runs a real detached thread with no pause and waits
 * for its second run through a promise.
 */
#include "cmd/loop_thread.h"

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "cmd/test_util.h"

namespace cmd {
namespace {

using namespace std::chrono_literals;

// With a 1s pause, two escapes before a return add up to 2000 ms on the clock.
constexpr EscapePolicy kRestart{
    .then = EscapePolicy::Then::kRestartAfterPause,
    .label = "loop error",
    .unknownLine = "loop error: unknown",
    .pause = 1s,
};

// Label and unknownLine are the same text, so an exception of an unknown type logs just the label.
constexpr EscapePolicy kEnd{
    .then = EscapePolicy::Then::kEndThread,
    .label = "update loop stopped",
    .unknownLine = "update loop stopped",
};

// What one run of the body does.
enum class Step { kThrowStd, kThrowOther, kReturn };

void perform(Step r) {
  switch (r) {
    case Step::kThrowStd: throw std::runtime_error("boom");
    // Not a std::exception, so it reaches the catch-all and logs unknownLine.
    case Step::kThrowOther: throw 42;
    case Step::kReturn: return;
  }
}

TEST(LoopThread, EachPolicyLogsWhatEscapesAndRestartsOrEnds) {
  struct Case {
    const char* name;
    EscapePolicy policy;
    std::vector<Step> plan;  // what the body does on each run, in turn
    size_t wantRuns;
    std::vector<std::string> wantLog;
    long wantPausedMs;
  };
  const Case cases[] = {
      {"restart: a body that returns ends the loop quietly", kRestart, {Step::kReturn}, 1, {}, 0},
      {"restart: every escape is logged and followed by a pause",
       kRestart,
       {Step::kThrowStd, Step::kThrowOther, Step::kReturn},
       3,
       {"loop error: boom", "loop error: unknown"},
       2000},
      {"end: a body that returns ends the loop quietly", kEnd, {Step::kReturn}, 1, {}, 0},
      {"end: a standard exception ends the thread at once",
       kEnd,
       {Step::kThrowStd, Step::kReturn},
       1,
       {"update loop stopped: boom"},
       0},
      {"end: any other exception too",
       kEnd,
       {Step::kThrowOther, Step::kReturn},
       1,
       {"update loop stopped"},
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    JumpClock clock;
    size_t runs = 0;
    testing::internal::CaptureStderr();
    // runs picks each call's step from the plan and ends as the count of calls.
    runLoopGuarded([&] { perform(c.plan.at(runs++)); }, c.policy, clock);
    EXPECT_EQ(logMessages(testing::internal::GetCapturedStderr()), c.wantLog);
    EXPECT_EQ(runs, c.wantRuns);
    // The clock's time is the sum of the pauses: two restarts at 1s give 2000, and kEnd never
    // pauses.
    EXPECT_EQ(clock.at(), c.wantPausedMs);
  }
}

TEST(LoopThread, RunsTheBodyOnADetachedThreadUnderItsPolicy) {
  EscapePolicy quick = kRestart;
  quick.pause = 0ms;
  // Shared with the thread, which may still hold it after the test has ended.
  struct State {
    int runs = 0;  // touched by the loop's thread only
    std::promise<std::thread::id> secondRun;
  };
  auto state = std::make_shared<State>();
  auto done = state->secondRun.get_future();
  testing::internal::CaptureStderr();
  startLoopThread(
      [state] {
        // The first run throws and, with a 0 ms pause, the body runs again at once; the second run
        // fulfils the promise.
        if (++state->runs == 1) throw std::runtime_error("first round");
        state->secondRun.set_value(std::this_thread::get_id());
      },
      quick);
  // Bounded wait, so a thread that never reaches its second run fails the test instead of hanging
  // it.
  ASSERT_EQ(done.wait_for(30s), std::future_status::ready);
  // Shows the body ran on a thread other than the test's.
  EXPECT_NE(done.get(), std::this_thread::get_id());
  EXPECT_EQ(logMessages(testing::internal::GetCapturedStderr()),
            (std::vector<std::string>{"loop error: first round"}));
}

}  // namespace
}  // namespace cmd
