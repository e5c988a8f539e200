/*
 * Runs runTask against fake tools on the search path and a fake model server, and checks the
 * score, status and log in four cases: GPUs found, no GPU tool, failed discovery and failed
 * generation.
 */
#include "cmd/run_task.h"

#include <gtest/gtest.h>

#include "tests/support/fake_model_server.h"
#include "tests/support/fake_tools.h"

namespace cmd {
namespace {

using testsupport::FakeBin;
using testsupport::FakeModelServer;
using testsupport::NvidiaSmiPlan;
using testsupport::ReplyPlan;
using testsupport::ScopedEnv;

// The model server answers 326 tokens in 6.13 s (53.18 tokens/s).
class RunTask : public testing::Test {
 protected:
  // Builds a task with a status and an error text already set, runs it with stderr captured into
  // log_, and checks that FinishedAt lies between the Unix seconds read before and after the run.
  task::Task run() {
    task::Task t;
    t.ID = "t1";
    t.Content = "Why is the sky blue?";
    t.Status = 1;
    t.ErrMsg = "from the manager";
    const int64_t before = base::unixNow();
    base::StringOutput out;
    testing::internal::CaptureStderr();
    runTask(t, out);
    log_ = testing::internal::GetCapturedStderr();
    EXPECT_GE(t.FinishedAt.unixSeconds, before);
    EXPECT_LE(t.FinishedAt.unixSeconds, base::unixNow());
    return t;
  }

  FakeBin bin_;
  FakeModelServer server_;
  // The fake bin directory comes first on PATH, so a script written there shadows any system tool
  // of the same name.
  ScopedEnv path_{"PATH", bin_.dir() + ":/usr/bin:/bin"};
  ScopedEnv host_{"OLLAMA_HOST", server_.hostPort()};
  std::string log_;
};

TEST_F(RunTask, ScoresWithTheGpuMemory) {
  bin_.writeNvidiaSmi(NvidiaSmiPlan{
      "12.2", "0, GPU-1, NVIDIA L4, 12288, 100\n1, GPU-2, NVIDIA L4, 12288, 12000\n"});
  task::Task t = run();
  EXPECT_EQ(t.Status, task::kStatusFinished);
  // 127 is 53.18 tokens/s times 2.4, cut to a whole number.
  EXPECT_EQ(t.Score, 127);  // coefficient 2.4
  EXPECT_EQ(t.Result, "Hello!");
  EXPECT_EQ(t.ErrMsg, "from the manager");
  EXPECT_EQ(log_.find("GPUs Info"), std::string::npos) << log_;
}

TEST_F(RunTask, WithoutNvidiaSmiTheCoefficientIsOne) {
  task::Task t = run();
  EXPECT_EQ(t.Status, task::kStatusFinished);
  // 53.18 tokens/s times one, cut to 53.
  EXPECT_EQ(t.Score, 53);
  EXPECT_EQ(log_.find("GPUs Info"), std::string::npos) << log_;
}

TEST_F(RunTask, FailedDiscoveryIsLoggedOnceAndTheTaskStillRuns) {
  NvidiaSmiPlan plan;
  plan.queryExit = 1;
  bin_.writeNvidiaSmi(plan);
  task::Task t = run();
  const std::string line =
      " Get NVIDIA GPUs Info error: get gpus info error: execute command error: exit status 1\n";
  size_t first = log_.find(line);
  ASSERT_NE(first, std::string::npos) << log_;
  // A second search starting just past the first hit must fail, so the line appears exactly once.
  EXPECT_EQ(log_.find(line, first + 1), std::string::npos);
  EXPECT_EQ(log_.find(line + "\n"), std::string::npos);  // no empty line after it
  EXPECT_EQ(t.Status, task::kStatusFinished);
  EXPECT_EQ(t.Score, 53);
}

TEST_F(RunTask, FailedGenerationMarksTheTaskFailed) {
  // A 500 answer with an HTML body makes the generation fail, so the task keeps no score and no
  // generated text.
  server_.setGenerateReply(ReplyPlan{500, "<html>oops</html>", "text/html"});
  task::Task t = run();
  EXPECT_EQ(t.Status, task::kStatusFailed);
  EXPECT_EQ(t.Score, 0);
  EXPECT_EQ(t.Result, "");
  EXPECT_TRUE(t.ErrMsg.starts_with("Generate error: ")) << t.ErrMsg;
}

}  // namespace
}  // namespace cmd
