#include "cmd/start.h"

#include <gtest/gtest.h>

#include <vector>

namespace cmd {
namespace {

using namespace std::chrono_literals;

// The log without its date and time prefixes.
std::vector<std::string> messages(const std::string& log) {
  std::vector<std::string> out;
  size_t pos = 0;
  while (pos < log.size()) {
    size_t end = log.find('\n', pos);
    if (end == std::string::npos) end = log.size();
    const std::string line = log.substr(pos, end - pos);
    out.push_back(line.size() > 20 ? line.substr(20) : line);
    pos = end + 1;
  }
  return out;
}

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
  const auto log = messages(testing::internal::GetCapturedStderr());
  EXPECT_EQ(log, (std::vector<std::string>{"Pulling task from platform...", "Waiting for new task"}));
  EXPECT_EQ(pauses, (std::vector<std::chrono::milliseconds>{10s}));
  EXPECT_FALSE(ran);
}

TEST(TaskLoop, ATaskIsRunPushedAndAFailedPushIsLoggedWithoutPause) {
  std::vector<std::chrono::milliseconds> pauses;
  task::Task pushed;
  const TaskLoopSteps steps{
      .pull = [] { return base::Result<task::Task>(task::Task{.ID = "t"}); },
      .run = [](task::Task& t) { t.Score = 42; },
      .push = [&](const task::Task& t) {
        pushed = t;
        return base::Status(base::fail("resonse not 200, message is busy"));
      },
      .pause = [&](std::chrono::milliseconds d) { pauses.push_back(d); },
  };
  testing::internal::CaptureStderr();
  taskLoopOnce(steps);
  const auto log = messages(testing::internal::GetCapturedStderr());
  EXPECT_EQ(log, (std::vector<std::string>{"Pulling task from platform...",
                                           "Pushing task result to platform...",
                                           "Push result fail:  resonse not 200, message is busy"}));
  EXPECT_TRUE(pauses.empty());
  EXPECT_EQ(pushed.ID, "t");
  EXPECT_EQ(pushed.Score, 42);
}

}  // namespace
}  // namespace cmd
