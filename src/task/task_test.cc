#include "task/task.h"

#include <gtest/gtest.h>

#include "ollama/client.h"
#include "tests/support/fake_model_server.h"

namespace task {
namespace {

using testsupport::FakeModelServer;
using testsupport::ReplyPlan;

ollama::Client clientFor(const FakeModelServer& server) {
  return ollama::Client(ollama::ServerAddress{"http", server.hostPort()});
}

Task pulledTask() {
  Task t;
  t.ID = "task-1";
  t.Content = "Why is the sky blue?";
  t.Status = 1;
  t.ErrMsg = "from the manager";
  return t;
}

struct Run {
  ExecuteResult result;
  std::string log;
};

Run execute(Task& t, const ExecuteParam& p, const ollama::Client& c) {
  testing::internal::CaptureStderr();
  Run r{t.Execute(p, c), ""};
  r.log = testing::internal::GetCapturedStderr();
  return r;
}

TEST(Execute, SuccessKeepsTheTextAndScores) {
  FakeModelServer server;  // 26 + 300 tokens in 6.13 s
  Task t = pulledTask();
  ExecuteParam p{{{"0", 24576, 100}}, "phi3:latest"};
  auto run = execute(t, p, clientFor(server));
  EXPECT_TRUE(run.result.ok);
  EXPECT_EQ(run.result.score, 127);
  EXPECT_EQ(t.Result, "Hello!");
  EXPECT_EQ(t.Status, 1);  // the caller marks it finished
  EXPECT_EQ(t.ErrMsg, "from the manager");
  EXPECT_NE(run.log.find(" Begin execute task...\n"), std::string::npos) << run.log;
  EXPECT_NE(run.log.find(" Execute task success\n"), std::string::npos) << run.log;

  const auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_NE(reqs[0].body.find(R"("model":"phi3:latest","prompt":"Why is the sky blue?")"),
            std::string::npos);
}

TEST(Execute, OnlyTotalMemoryCounts) {
  FakeModelServer server;
  Task a = pulledTask(), b = pulledTask();
  auto ra = execute(a, ExecuteParam{{{"0", 8192, 0}, {"1", 8192, 0}}, "phi3:latest"}, clientFor(server));
  auto rb = execute(b, ExecuteParam{{{"0", 8192, 8000}, {"1", 8192, 8000}}, "phi3:latest"}, clientFor(server));
  EXPECT_EQ(ra.result.score, 85);
  EXPECT_EQ(rb.result.score, 85);
}

TEST(Execute, AnErrorObjectIsAnEmptySuccess) {
  FakeModelServer server;
  server.setGenerateReply(ReplyPlan{404, R"({"error":"model not found"})"});
  Task t = pulledTask();
  auto run = execute(t, ExecuteParam{{}, "phi3:latest"}, clientFor(server));
  EXPECT_TRUE(run.result.ok);
  EXPECT_EQ(run.result.score, 0);
  EXPECT_EQ(t.Result, "");
}

TEST(Execute, FailedGenerationIsRecordedInTheTask) {
  FakeModelServer server;
  server.setGenerateReply(ReplyPlan{200, "not json"});
  Task t = pulledTask();
  auto run = execute(t, ExecuteParam{{{"0", 24576, 0}}, "phi3:latest"}, clientFor(server));
  EXPECT_FALSE(run.result.ok);
  EXPECT_EQ(run.result.score, 0);
  EXPECT_EQ(t.Status, kStatusFailed);
  EXPECT_EQ(t.Result, "");
  ASSERT_TRUE(t.ErrMsg.starts_with("Generate error: json: ")) << t.ErrMsg;
  EXPECT_NE(run.log.find(" " + t.ErrMsg + "\n"), std::string::npos) << run.log;
  EXPECT_EQ(run.log.find("Execute task success"), std::string::npos);
}

}  // namespace
}  // namespace task
