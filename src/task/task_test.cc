/*
 * Drives Task::Execute against fake and misbehaving local servers. The tests check the returned
 * score, the fields written into the Task, the request sent and the stderr log. Each test builds
 * its own server, and execute captures stderr around the single call, so log checks see only that
 * run's lines.
 */
#include "task/task.h"

#include <gtest/gtest.h>

#include "ollama/client.h"
#include "tests/support/fake_model_server.h"
#include "tests/support/misbehaving_server.h"

namespace task {
namespace {

using testsupport::FakeModelServer;
using testsupport::ReplyPlan;

ollama::Client clientFor(const FakeModelServer& server) {
  return ollama::Client(ollama::ServerAddress{"http", server.hostPort()});
}

// Status 1 and a manager ErrMsg are set so the tests can tell which fields Execute overwrites and
// which it leaves alone.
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

// Capture starts before the call and ends after it, so r.log holds only the log lines of this
// Execute.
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
  // One 24576 MiB GPU gives 2.4, and 53.18 × 2.4 = 127.6, truncated to 127.
  EXPECT_EQ(run.result.score, 127);
  EXPECT_EQ(t.Result, "Hello!");
  EXPECT_EQ(t.Status, 1);  // the caller marks it finished
  EXPECT_EQ(t.ErrMsg, "from the manager");
  EXPECT_NE(run.log.find(" Begin execute task...\n"), std::string::npos) << run.log;
  EXPECT_NE(run.log.find(" Execute task success\n"), std::string::npos) << run.log;

  const auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 1u);
  // The JSON body names the model and then the prompt, in that order.
  EXPECT_NE(reqs[0].body.find(R"("model":"phi3:latest","prompt":"Why is the sky blue?")"),
            std::string::npos);
}

TEST(Execute, OnlyTotalMemoryCounts) {
  FakeModelServer server;
  Task a = pulledTask(), b = pulledTask();
  auto ra =
      execute(a, ExecuteParam{{{"0", 8192, 0}, {"1", 8192, 0}}, "phi3:latest"}, clientFor(server));
  auto rb = execute(b, ExecuteParam{{{"0", 8192, 8000}, {"1", 8192, 8000}}, "phi3:latest"},
                    clientFor(server));
  // Both lists total 16384 MiB (coefficient 1.6), so 53.18 × 1.6 = 85.09 gives 85 whatever the
  // free memory.
  EXPECT_EQ(ra.result.score, 85);
  EXPECT_EQ(rb.result.score, 85);
}

TEST(Execute, ScoresRealReplyShapes) {
  struct Case {
    const char* name;
    testsupport::GenerateShape shape;
    int64_t score;  // with one 24 GiB GPU (coefficient 2.4)
  } cases[] = {
      // 26 + 300 tokens in 6.13 s: 53.18 tokens/s.
      {"all metrics",
       {.response = "a",
        .totalDuration = 6200000000,
        .loadDuration = 5025959,
        .promptEvalCount = 26,
        .promptEvalDuration = 130000000,
        .evalCount = 300,
        .evalDuration = 6000000000},
       127},
      // The prompt came from the cache and its members are left out: 300
      // tokens in 6 s, 50 tokens/s.
      {"cached prompt",
       {.response = "a",
        .totalDuration = 6100000000,
        .loadDuration = 5025959,
        .evalCount = 300,
        .evalDuration = 6000000000},
       120},
  };
  FakeModelServer server;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // One server serves both cases, and each reply is set before its run.
    server.setGenerateReply(ReplyPlan{200, FakeModelServer::generateBody(c.shape)});
    Task t = pulledTask();
    auto run = execute(t, ExecuteParam{{{"0", 24576, 0}}, "phi3:latest"}, clientFor(server));
    EXPECT_TRUE(run.result.ok);
    // totalDuration and loadDuration do not count: the 6.2 s total would give 52.58 × 2.4 = 126,
    // not 127. The cached case scores 50 × 2.4 = 120, so absent prompt members count as zero.
    EXPECT_EQ(run.result.score, c.score);
    EXPECT_EQ(t.Result, "a");
  }
}

TEST(Execute, AServerErrorFailsTheTask) {
  FakeModelServer server;
  server.setGenerateReply(FakeModelServer::errorReply(404, "model 'phi3:latest' not found"));
  Task t = pulledTask();
  auto run = execute(t, ExecuteParam{{}, "phi3:latest"}, clientFor(server));
  EXPECT_FALSE(run.result.ok);
  EXPECT_EQ(run.result.score, 0);
  EXPECT_EQ(t.Status, kStatusFailed);
  EXPECT_EQ(t.Result, "");
  // The cause carries the status line and the server's error text after the fixed prefix.
  EXPECT_EQ(
      t.ErrMsg,
      "Generate error: invoke ollama server error: 404 Not Found: model 'phi3:latest' not found");
  // The log line holds the same text as ErrMsg, so this short cause passes unchanged through both
  // cutOutside and quoteOutside.
  EXPECT_NE(run.log.find(" " + t.ErrMsg + "\n"), std::string::npos) << run.log;
  EXPECT_EQ(run.log.find("Execute task success"), std::string::npos);
}

TEST(Execute, AStalledServerFailsTheTaskAtTheCeiling) {
  testsupport::MisbehavingServer stalled;
  stalled.setAnswer("/api/generate", testsupport::neverAnswer());
  ollama::Limits limits;
  // A one-second ceiling keeps the test short. The stalled server never answers, so only the
  // ceiling ends the call.
  limits.generateCeiling = std::chrono::seconds(1);
  Task t = pulledTask();
  auto run = execute(t, ExecuteParam{{}, "phi3:latest"},
                     ollama::Client(ollama::ServerAddress{"http", stalled.hostPort()}, limits));
  EXPECT_FALSE(run.result.ok);
  EXPECT_EQ(t.Status, kStatusFailed);
  EXPECT_TRUE(t.ErrMsg.starts_with("Generate error: invoke ollama server error: Post \"" +
                                   stalled.url() + "/api/generate\": "))
      << t.ErrMsg;
}

TEST(Execute, FailedGenerationIsRecordedInTheTask) {
  FakeModelServer server;
  // A 200 status with a body that is not JSON still fails, through the client's parse error.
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
