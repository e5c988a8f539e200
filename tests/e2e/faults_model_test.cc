// The running agent and the `check` command against a model server that
// dies mid-generation, refuses a generation with an error status, or streams
// a pull for ever, and an `nvidia-smi` that
// prints garbage. (A hanging nvidia-smi is killed at its time limit:
// GpuTool.HangingToolIsKilledAtTheTimeLimit shows it with a short limit.)
#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "tests/e2e/faults_fixture.h"
#include "tests/support/misbehaving_server.h"

namespace {

using namespace std::chrono_literals;
using testsupport::AgentProcess;
using testsupport::countOf;
using testsupport::FakeManager;
using testsupport::kMgrPushPath;
using testsupport::MisbehavingServer;

std::string task(int n) {
  return R"({"id":"t-)" + std::to_string(n) +
         R"(","executor":"","createdAt":"2024-05-01T12:00:00Z","finishedAt":"0001-01-01T00:00:00Z",)"
         R"("content":"Why is the sky blue?","score":0,"status":1,"errMsg":""})";
}

const std::string kModels = R"({"models":[{"name":"phi3:latest","model":"phi3:latest"}]})";

class ModelServerFaults : public faults::FaultsFixture {
 protected:
  FakeManager mgr_;
  MisbehavingServer rawModels_;  // in place of the fixture's well-behaved one
};

class GpuToolFaults : public faults::FaultsFixture {};

TEST_F(ModelServerFaults, DyingMidGenerationFailsThatTaskOnly) {
  const std::string good =
      testsupport::FakeModelServer::generateBody("hello", 26, 130000000, 300, 6000000000);
  rawModels_.setAnswer("/api/tags", testsupport::answer(200, "application/json", kModels));
  // The server goes away while it generates: the request read, then the
  // connection closed without a byte; next, half a reply and a reset.
  rawModels_.queueAnswer("/api/generate", testsupport::closeWithoutAnswer(300ms));
  rawModels_.queueAnswer("/api/generate", testsupport::resetMidBody(200, "application/json", good));
  rawModels_.setAnswer("/api/generate", testsupport::answer(200, "application/json", good));
  for (int i = 1; i <= 3; ++i) mgr_.addTask(task(i));

  AgentProcess agent(launch("start", mgr_.endpoint(), rawModels_.hostPort()));
  ASSERT_TRUE(mgr_.waitForCount(kMgrPushPath, 3, 30s)) << agent.out() << agent.err();
  const auto pushes = mgr_.requestsTo(kMgrPushPath);
  const std::string generateUrl = rawModels_.url() + "/api/generate";
  const std::string failed =
      "Generate error: invoke ollama server error: Post \"" + generateUrl + "\": ";
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    const auto& t = pushes[i].json["task"];
    EXPECT_TRUE(pushes[i].signatureValid);
    EXPECT_EQ(t["status"], 3);
    EXPECT_EQ(t["score"], 0);
    EXPECT_TRUE(t["errMsg"].get<std::string>().starts_with(failed)) << t["errMsg"];
  }
  EXPECT_EQ(pushes[2].json["task"]["status"], 2);
  EXPECT_EQ(pushes[2].json["task"]["score"], 127);

  ASSERT_TRUE(agent.waitStderr("Push task result successfully!", 5s, 3)) << agent.err();
  const std::string err = agent.err();
  EXPECT_EQ(countOf(err, " " + failed), 2) << err;
  EXPECT_EQ(countOf(err, "Execute task success"), 1) << err;
  EXPECT_FALSE(agent.wait(0ms).has_value());
  agent.signal(SIGTERM);
  EXPECT_EQ(agent.wait(5s), 0);
  expectNothingTouched();
}

// Ollama answers a generation it cannot do with an error status and
// {"error":"..."} (server/routes.go): the task goes back failed, with the
// server's text, and the next one runs as usual.
TEST_F(ModelServerFaults, ServerErrorsFailTheirTasksWithTheServersText) {
  const std::string json = testsupport::kOllamaJson;
  const std::string good =
      testsupport::FakeModelServer::generateBody("hello", 26, 130000000, 300, 6000000000);
  rawModels_.setAnswer("/api/tags", testsupport::answer(200, json, kModels));
  rawModels_.queueAnswer(
      "/api/generate",
      testsupport::answer(404, json, R"({"error":"model 'phi3:latest' not found"})"));
  rawModels_.queueAnswer(
      "/api/generate",
      testsupport::answer(
          500, json,
          R"({"error":"model runner has unexpectedly stopped, this may be due to )"
          R"(resource limitations or an internal error, check ollama server logs for details"})"));
  rawModels_.setAnswer("/api/generate", testsupport::answer(200, json, good));
  for (int i = 1; i <= 3; ++i) mgr_.addTask(task(i));

  AgentProcess agent(launch("start", mgr_.endpoint(), rawModels_.hostPort()));
  ASSERT_TRUE(mgr_.waitForCount(kMgrPushPath, 3, 30s)) << agent.out() << agent.err();
  const auto pushes = mgr_.requestsTo(kMgrPushPath);
  const std::string errors[] = {
      "Generate error: invoke ollama server error: 404 Not Found: model 'phi3:latest' not found",
      "Generate error: invoke ollama server error: 500 Internal Server Error: model runner has "
      "unexpectedly stopped, this may be due to resource limitations or an internal error, check "
      "ollama server logs for details",
  };
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    const auto& t = pushes[i].json["task"];
    EXPECT_EQ(t["status"], 3);
    EXPECT_EQ(t["score"], 0);
    EXPECT_EQ(t["errMsg"], errors[i]);
  }
  EXPECT_EQ(pushes[2].json["task"]["status"], 2);
  EXPECT_EQ(pushes[2].json["task"]["score"], 127);

  ASSERT_TRUE(agent.waitStderr("Push task result successfully!", 5s, 3)) << agent.err();
  const std::string err = agent.err();
  for (const auto& e : errors) EXPECT_EQ(countOf(err, " " + e + "\n"), 1) << err;
  EXPECT_EQ(countOf(err, "Execute task success"), 1) << err;
  agent.signal(SIGTERM);
  EXPECT_EQ(agent.wait(5s), 0);
  expectNothingTouched();
}

// A pull that keeps sending has no time limit, by design (only silence ends
// one): `check` prints progress for as long as the server streams and only a
// signal ends it. `start` holds its stop signals during its check, so there
// only SIGKILL ends it.
TEST_F(ModelServerFaults, EndlessPullKeepsCheckAndStartBusyUntilKilled) {
  rawModels_.setAnswer("/api/tags",
                       testsupport::answer(200, "application/json", R"({"models":[]})"));
  rawModels_.setAnswer(
      "/api/pull",
      testsupport::endlessChunks(
          "application/x-ndjson",
          [](size_t i) {
            const uint64_t done = (i + 1) * 100000000ull;
            return fmt::format(
                R"({{"status":"pulling 3e38718d00bb","digest":"sha256:3e38718d00bb","total":{},"completed":{}}})"
                "\n",
                2 * done, done);
          },
          10ms));
  AgentProcess check(launch("check", "", rawModels_.hostPort()));
  AgentProcess start(launch("start", mgr_.endpoint(), rawModels_.hostPort()));
  ASSERT_TRUE(check.waitStdout("Progress: ", 10s, 20)) << check.out() << check.err();
  ASSERT_TRUE(start.waitStdout("Progress: ", 10s, 20)) << start.out() << start.err();
  start.signal(SIGTERM);
  const int seen = countOf(check.out(), "Progress: ");
  std::this_thread::sleep_for(1s);
  EXPECT_GT(countOf(check.out(), "Progress: "), seen + 10);  // still coming
  EXPECT_FALSE(check.wait(0ms).has_value());
  EXPECT_FALSE(start.wait(0ms).has_value());  // the SIGTERM waits for the check

  const std::string out = check.out();
  EXPECT_TRUE(
      out.starts_with("Checking...\nkeys found in:  " + keys_ +
                      "\nPulling model...\nProgress: status=pulling 3e38718d00bb, total=200000000, "
                      "completed=100000000\n"
                      "Progress: status=pulling 3e38718d00bb, total=400000000, "
                      "completed=200000000\n"))
      << out.substr(0, 400);
  check.signal(SIGKILL);
  start.signal(SIGKILL);
  EXPECT_EQ(check.wait(5s), -SIGKILL);
  EXPECT_EQ(start.wait(5s), -SIGKILL);
  EXPECT_EQ(start.out().find("Agent start successfully!"), std::string::npos);
  EXPECT_EQ(mgr_.requests().size(), 0u);
  expectNothingTouched();
}

// nvidia-smi printing garbage: the discovery fails with a logged line (or
// reads zero memory) and every task is still run and scored, with the
// coefficient 1.
TEST_F(GpuToolFaults, GarbageFromNvidiaSmiScoresWithCoefficientOne) {
  bin_.writeScript("nvidia-smi", fmt::format(R"(here='{}'
if [ "$#" -eq 0 ]; then
  printf 'garbage \377\376 | CUDA Version: \001\002 |\n'
  exit 0
fi
n=$(cat "$here/queries" 2>/dev/null || echo 0)
echo $((n + 1)) > "$here/queries"
case $n in
  0) printf '0, GPU-"1, NVIDIA A10, 24576, 22000\n' ;;
  1) printf '\377\376\000garbage\n0, x\n' ;;
  2) printf 'zero, none, ?, [N/A], -\n' ;;
  *) yes '0, GPU-1, NVIDIA A10, 99999999999, 1' | head -c 20000000 ;;
esac
)",
                                             bin_.dir()));
  FakeManager mgr;
  for (int i = 1; i <= 4; ++i) mgr.addTask(task(i));
  AgentProcess agent(launch("start", mgr.endpoint(), models_.hostPort()));
  ASSERT_TRUE(mgr.waitForCount(kMgrPushPath, 4, 30s)) << agent.out() << agent.err();
  for (const auto& push : mgr.requestsTo(kMgrPushPath)) {
    EXPECT_EQ(push.json["task"]["status"], 2) << push.body;
    EXPECT_EQ(push.json["task"]["score"], 53) << push.body;
  }
  ASSERT_TRUE(agent.waitStderr("Push task result successfully!", 5s, 4));
  const std::string err = agent.err();
  // The bad quote, the ragged records and the cut-off flood fail the
  // discovery; five fields of junk read as zero memory without an error.
  EXPECT_EQ(countOf(err, " Get NVIDIA GPUs Info error: get gpus info error: "), 3) << err;
  EXPECT_GE(countOf(agent.out(), "解析输出时出错: "), 2) << agent.out();
  EXPECT_EQ(countOf(err, "Execute task success"), 4);
  EXPECT_FALSE(agent.wait(0ms).has_value());
  agent.signal(SIGTERM);
  EXPECT_EQ(agent.wait(5s), 0);
  expectNothingTouched();
}

}  // namespace
