/*
 * Drives taskLoopOnce with stub steps that record pauses, runs and pushes, and compares the logged
 * messages taken from captured stderr.
 */
#include "cmd/start.h"

#include <gtest/gtest.h>

#include <vector>

#include "cmd/test_util.h"

namespace cmd {
namespace {

using namespace std::chrono_literals;

// No gate is set, so the round runs without one. The pull's error text must not appear among the
// messages.
TEST(TaskLoop, AFailedPullWaitsTenSecondsWithoutSayingWhy) {
  std::vector<std::chrono::milliseconds> pauses;
  bool ran = false;
  const TaskLoopSteps steps{
      .pull = [] { return base::Result<task::Task>(base::fail("no task")); },
      .run = [&](task::Task&) { ran = true; },
      .push = [](const task::Task&) { return base::Status{}; },
      .pause = [&](std::chrono::milliseconds d) { pauses.push_back(d); },
  };
  testing::internal::CaptureStderr();
  taskLoopOnce(steps);
  const auto log = logMessages(testing::internal::GetCapturedStderr());
  EXPECT_EQ(log,
            (std::vector<std::string>{"Pulling task from platform...", "Waiting for new task"}));
  // Exactly one pause, of 10 s, which is the loop's kPullPause.
  EXPECT_EQ(pauses, (std::vector<std::chrono::milliseconds>{10s}));
  EXPECT_FALSE(ran);
}

TEST(TaskLoop, ATaskIsRunPushedAndAFailedPushIsLoggedWithoutPause) {
  std::vector<std::chrono::milliseconds> pauses;
  task::Task pushed;
  const TaskLoopSteps steps{
      .pull = [] { return base::Result<task::Task>(task::Task{.ID = "t"}); },
      .run = [](task::Task& t) { t.Score = 42; },
      .push =
          [&](const task::Task& t) {
            pushed = t;
            // The expected log line below shows this text unchanged after the "Push result fail:"
            // prefix.
            return base::Status(base::fail("resonse not 200, message is busy"));
          },
      .pause = [&](std::chrono::milliseconds d) { pauses.push_back(d); },
  };
  testing::internal::CaptureStderr();
  taskLoopOnce(steps);
  const auto log = logMessages(testing::internal::GetCapturedStderr());
  // After a pulled task the round returns right after the push, so no waiting line is logged.
  EXPECT_EQ(log, (std::vector<std::string>{"Pulling task from platform...",
                                           "Pushing task result to platform...",
                                           "Push result fail:  resonse not 200, message is busy"}));
  // A pushed task, failed or not, is followed by no pause.
  EXPECT_TRUE(pauses.empty());
  EXPECT_EQ(pushed.ID, "t");
  EXPECT_EQ(pushed.Score, 42);
}

}  // namespace
}  // namespace cmd
