// The running agent end to end: `zelk-agent start` against a fake manager, a
// fake model server and fake `ollama` / `nvidia-smi` tools, with the real
// loop periods (heartbeat 15 s, pause 10 s after a failed pull).
#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "tests/support/agent_fixture.h"
#include "tests/support/agent_process.h"
#include "tests/support/fake_manager.h"
#include "tests/support/run_agent.h"

namespace {

using namespace std::chrono_literals;
using testsupport::AgentProcess;
using testsupport::kMgrHeartbeatPath;
using testsupport::kMgrPullPath;
using testsupport::kMgrPushPath;

constexpr const char kTask[] =
    R"({"id":"t-1","executor":"x","createdAt":"2024-05-01T12:00:00Z",)"
    R"("finishedAt":"0001-01-01T00:00:00Z","content":"Say <hi> & bye","score":0,"status":1,"errMsg":"kept"})";

class RuntimeTest : public testsupport::AgentFixture {};

TEST_F(RuntimeTest, StartsRunsATaskBeatsAndStopsOnSigterm) {
  manager_.addTask(kTask);
  const auto started = std::chrono::steady_clock::now();
  AgentProcess agent(launch());
  ASSERT_TRUE(agent.waitStdout("Agent start successfully!\n", 30s)) << agent.out() << agent.err();

  // The start-up lines, in order, on standard output.
  const std::string out = agent.out();
  const std::string identity =
      manager_.requestsTo(testsupport::kMgrRegisterPath).at(0).json["identity"].get<std::string>();
  EXPECT_EQ(out,
            "Agent Starting\n"
            "current version is:  1.0\n"
            "keys found in:  " +
                keys_ +
                "\n"
                "Identity is:  " +
                identity +
                "\n"
                "Agent start successfully!\n");

  // The task is pulled, run on the model server, scored and pushed, signed.
  ASSERT_TRUE(manager_.waitForCount(kMgrPushPath, 1, 20s)) << agent.err();
  const auto push = manager_.requestsTo(kMgrPushPath).at(0);
  EXPECT_TRUE(push.signatureValid) << push.verifyError;
  const auto& task = push.json["task"];
  EXPECT_EQ(task["id"], "t-1");
  EXPECT_EQ(task["status"], 2);
  EXPECT_EQ(task["score"], 127);
  EXPECT_EQ(task["errMsg"], "kept");
  EXPECT_FALSE(task.contains("result"));
  EXPECT_TRUE(push.taskText.find(R"("content":"Say \u003chi\u003e \u0026 bye")") !=
              std::string::npos)
      << push.taskText;
  EXPECT_TRUE(push.taskText.find(R"("finishedAt":")") != std::string::npos);
  EXPECT_TRUE(push.taskText.find("Z\",\"content\"") != std::string::npos) << push.taskText;
  EXPECT_EQ(models_.count("/api/generate"), 1);

  // No more tasks: the pull after the push fails, "Waiting for new task",
  // and the next pull comes no sooner than 10 s later (the times are the
  // manager's own: when each request reached it).
  ASSERT_TRUE(agent.waitStderr("Waiting for new task", 10s)) << agent.err();
  const int pullsAfterWait = manager_.count(kMgrPullPath);
  ASSERT_TRUE(manager_.waitForCount(kMgrPullPath, pullsAfterWait + 1, 60s)) << agent.err();
  const auto pulls = manager_.requestsTo(kMgrPullPath);
  EXPECT_GE(pulls.at(pullsAfterWait).received - pulls.at(pullsAfterWait - 1).received, 10s);

  // No heartbeat during the first 15 s: the first one reaches the manager
  // 15 s or more after the start.
  ASSERT_TRUE(manager_.waitForCount(kMgrHeartbeatPath, 1, 60s));
  const auto beat = manager_.requestsTo(kMgrHeartbeatPath).at(0);
  EXPECT_GE(beat.received - started, 15s);
  EXPECT_TRUE(beat.signatureValid);
  ASSERT_TRUE(agent.waitStderr("Heartbeat reported successfully!", 10s));

  const std::string log = agent.err();
  for (const char* line : {" Pulling task from platform...\n", " Begin execute task...\n",
                           " Execute task success\n", " Pushing task result to platform...\n",
                           " Push task result successfully!\n", " Waiting for new task\n"}) {
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  }

  const auto stopAt = std::chrono::steady_clock::now();
  agent.signal(SIGTERM);
  ASSERT_EQ(agent.wait(5s), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - stopAt, 5s);  // at once, not after a loop period
  EXPECT_TRUE(agent.out().ends_with("Agent start successfully!\nReceived signal, exiting...\n"));
}

TEST_F(RuntimeTest, AFailedPushIsFollowedAtOnceByAPull) {
  manager_.addTask(kTask);
  manager_.addTask(kTask);
  manager_.queueAnswer(kMgrPushPath, {.status = 500, .body = "boom"});
  AgentProcess agent(launch());
  ASSERT_TRUE(manager_.waitForCount(kMgrPushPath, 2, 20s)) << agent.err();
  // Both tasks went through without the 10 s pause.
  ASSERT_TRUE(agent.waitStderr("Push task result successfully!", 5s));
  EXPECT_NE(agent.err().find(" Push result fail:  resonse not 200, message is boom\n"),
            std::string::npos)
      << agent.err();
  EXPECT_EQ(testsupport::countOf(agent.err(), "Waiting for new task"), 0);
  agent.signal(SIGINT);
  ASSERT_EQ(agent.wait(5s), 0);
  EXPECT_TRUE(agent.out().ends_with("Received signal, exiting...\n"));
}

TEST_F(RuntimeTest, ASignalDuringStartUpWaitsUntilTheStartIsDone) {
  // An `ollama` tool that takes its time holds the start-up check.
  bin_.writeScript("ollama", "sleep 2\nexit 0\n");
  AgentProcess agent(launch());
  ASSERT_TRUE(agent.waitStdout("current version is:", 10s));
  agent.signal(SIGTERM);
  ASSERT_EQ(agent.wait(15s), 0) << agent.out();
  EXPECT_TRUE(agent.out().ends_with("Agent start successfully!\nReceived signal, exiting...\n"))
      << agent.out();
}

TEST_F(RuntimeTest, AnUnreadablePrivateKeyGivesAnEmptyIdentityAndHeartbeatErrors) {
  std::filesystem::remove(keys_ + "/private_key.pem");
  AgentProcess agent(launch());
  ASSERT_TRUE(agent.waitStdout("Agent start successfully!\n", 30s)) << agent.out();
  EXPECT_NE(agent.out().find("\nIdentity is:  \n"), std::string::npos) << agent.out();
  ASSERT_TRUE(agent.waitStderr("Error reporting heartbeat:", 25s)) << agent.err();
  EXPECT_NE(agent.err().find(" Error reporting heartbeat: load private key error: reading pem file "
                             "error: open " +
                             keys_ + "/private_key.pem: no such file or directory\n"),
            std::string::npos)
      << agent.err();
  EXPECT_NE(agent.err().find(" Waiting for new task\n"), std::string::npos);
  EXPECT_EQ(manager_.count(kMgrHeartbeatPath), 0);
  EXPECT_EQ(manager_.count(kMgrPullPath), 0);
  agent.signal(SIGTERM);
  EXPECT_EQ(agent.wait(5s), 0);
}

TEST(RuntimeStartFailure, NoKeysStopsTheStartWithStatusOne) {
  testsupport::TempDir work;
  auto r = testsupport::runAgent({"start", "-p", work.file("none")});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out,
            "Agent Starting\n"
            "current version is:  1.0\n"
            "Agent start failed:  start fail, check error: check keys error: keys not found in: " +
                work.file("none") + ", please register first or use the correct key-path\n");
  EXPECT_EQ(r.err, "");
}

}  // namespace
