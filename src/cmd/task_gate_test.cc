#include "cmd/task_gate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/log.h"
#include "cmd/start.h"
#include "cmd/test_util.h"

namespace cmd {
namespace {

using namespace std::chrono_literals;

// A one-shot event between threads.
class Event {
 public:
  void set() { promise_.set_value(); }
  // Generous: only a broken gate makes a test wait this long.
  bool wait() { return future_.wait_for(60s) == std::future_status::ready; }
  bool isSet() { return future_.wait_for(0s) == std::future_status::ready; }

 private:
  std::promise<void> promise_;
  std::shared_future<void> future_ = promise_.get_future().share();
};

// Task loop steps whose run and pause block until the test lets them go, and
// which count what reached the manager.
struct Steps {
  bool offerTask = true;
  Event running, releaseRun, pausing, releasePause;
  std::atomic<int> pulls{0}, pushes{0};

  TaskLoopSteps make(TaskGate& gate) {
    return TaskLoopSteps{
        .pull = [this]() -> base::Result<task::Task> {
          ++pulls;
          if (!offerTask) return base::fail("no task");
          return task::Task{.ID = "t"};
        },
        .run =
            [this](task::Task&) {
              if (!running.isSet()) running.set();
              EXPECT_TRUE(releaseRun.wait());
            },
        .push =
            [this](const task::Task&) {
              ++pushes;
              return base::Status{};
            },
        .pause =
            [this](std::chrono::milliseconds) {
              pausing.set();
              EXPECT_TRUE(releasePause.wait());
            },
        .gate = &gate,
    };
  }
};

TEST(TaskLoopGate, AnIdleAgentRestartsAtOnce) {
  // Between rounds.
  {
    TaskGate gate;
    int restarts = 0;
    testing::internal::CaptureStderr();
    restartAfterTask(gate, 60s, [&] { ++restarts; });
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(restarts, 1);
    EXPECT_FALSE(gate.closed());  // the restart returned: tasks go on
  }
  // In the 10 s pause after a failed pull: the restart does not wait for it.
  {
    TaskGate gate;
    Steps steps;
    steps.offerTask = false;
    const TaskLoopSteps loopSteps = steps.make(gate);
    std::thread loop([&] { taskLoopOnce(loopSteps); });
    ASSERT_TRUE(steps.pausing.wait());
    bool pauseOverAtRestart = true;
    testing::internal::CaptureStderr();
    restartAfterTask(gate, 60s, [&] { pauseOverAtRestart = steps.releasePause.isSet(); });
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_FALSE(pauseOverAtRestart);
    steps.releasePause.set();
    loop.join();
  }
}

TEST(TaskLoopGate, ARestartWaitsForThePushAndNoNewTaskIsPulledMeanwhile) {
  TaskGate gate;
  Steps steps;
  const TaskLoopSteps loopSteps = steps.make(gate);
  testing::internal::CaptureStderr();
  // Two rounds: the second may start only once the restart has given up
  // (here it returns, as a failed restart does).
  std::thread loop([&] {
    taskLoopOnce(loopSteps);
    taskLoopOnce(loopSteps);
  });
  ASSERT_TRUE(steps.running.wait());

  int pushesAtRestart = -1, pullsAtRestart = -1;
  std::atomic<bool> restarted{false};
  std::thread update([&] {
    restartAfterTask(gate, 60s, [&] {
      pushesAtRestart = steps.pushes;
      pullsAtRestart = steps.pulls;
      base::logMsg("restart");
      restarted = true;
    });
  });
  // The restart is pending (or, were it not to wait, done) while the task
  // runs; only then does the task end.
  for (const auto deadline = std::chrono::steady_clock::now() + 60s;
       !gate.closed() && !restarted && std::chrono::steady_clock::now() < deadline;) {
    std::this_thread::yield();
  }
  EXPECT_FALSE(restarted);
  steps.releaseRun.set();
  update.join();
  loop.join();
  const auto log = logMessages(testing::internal::GetCapturedStderr());

  EXPECT_EQ(pushesAtRestart, 1);
  EXPECT_EQ(pullsAtRestart, 1);
  EXPECT_EQ(steps.pulls, 2);  // after the failed restart the loop goes on
  EXPECT_EQ(log, (std::vector<std::string>{
                     "Pulling task from platform...", "Pushing task result to platform...",
                     "Push task result successfully!", "restart", "Pulling task from platform...",
                     "Pushing task result to platform...", "Push task result successfully!"}));
}

TEST(TaskLoopGate, PastTheBoundTheRestartGoesOnAndSaysTheTaskIsDropped) {
  struct Case {
    std::chrono::milliseconds limit;
    const char* line;
  };
  const Case cases[] = {
      {0ms, "Update restart: the task in flight did not end within 0 s, its result is dropped"},
      {150ms,
       "Update restart: the task in flight did not end within 150 ms, its result is dropped"},
  };
  for (const Case& c : cases) {
    TaskGate gate;
    Steps steps;
    const TaskLoopSteps loopSteps = steps.make(gate);
    testing::internal::CaptureStderr();
    std::thread loop([&] { taskLoopOnce(loopSteps); });
    ASSERT_TRUE(steps.running.wait());
    bool runningAtRestart = false;
    restartAfterTask(gate, c.limit, [&] { runningAtRestart = !steps.releaseRun.isSet(); });
    steps.releaseRun.set();  // the task ends after the restart has gone on
    loop.join();
    const auto log = logMessages(testing::internal::GetCapturedStderr());
    EXPECT_TRUE(runningAtRestart);
    EXPECT_EQ(log, (std::vector<std::string>{"Pulling task from platform...", c.line,
                                             "Pushing task result to platform...",
                                             "Push task result successfully!"}));
  }
}

TEST(TaskLoopGate, AnExceptionInARoundOrInTheRestartLeavesTheGateUsable) {
  TaskGate gate;
  TaskLoopSteps throwing{
      .pull = []() -> base::Result<task::Task> { return task::Task{.ID = "t"}; },
      .run = [](task::Task&) { throw std::bad_alloc(); },
      .push = [](const task::Task&) { return base::Status{}; },
      .pause = [](std::chrono::milliseconds) {},
      .gate = &gate,
  };
  testing::internal::CaptureStderr();
  EXPECT_THROW(taskLoopOnce(throwing), std::bad_alloc);
  EXPECT_THROW(restartAfterTask(gate, 60s, [] { throw std::runtime_error("x"); }),
               std::runtime_error);
  // Neither a round nor a restart is left pending: an idle restart logs
  // nothing, and a new round starts.
  int restarts = 0;
  restartAfterTask(gate, 60s, [&] { ++restarts; });
  int pulls = 0;
  throwing.pull = [&]() -> base::Result<task::Task> {
    ++pulls;
    return base::fail("none");
  };
  taskLoopOnce(throwing);
  const auto log = logMessages(testing::internal::GetCapturedStderr());
  EXPECT_EQ(restarts, 1);
  EXPECT_EQ(pulls, 1);
  EXPECT_EQ(log,
            (std::vector<std::string>{"Pulling task from platform...",
                                      "Pulling task from platform...", "Waiting for new task"}));
}

}  // namespace
}  // namespace cmd
