// The running agent against a manager that misbehaves: a pull that is never
// answered, answers sent byte by byte, connections reset mid-body, a 100 MB
// body, task texts that are not UTF-8 and nesting far too deep. Each fault
// ends in a clear line, the agent keeps running, and the key files and the
// executable stay as they were.
#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include <nlohmann/json.hpp>

#include "tests/e2e/faults_fixture.h"
#include "tests/support/memory.h"
#include "tests/support/misbehaving_server.h"

namespace {

using namespace std::chrono_literals;
using faults::envelope;
using faults::taskEnvelope;
using testsupport::AgentProcess;
using testsupport::countOf;
using testsupport::kMgrHeartbeatPath;
using testsupport::kMgrPullPath;
using testsupport::kMgrPushPath;
using testsupport::MisbehavingServer;

class ManagerFaults : public faults::FaultsFixture {
 protected:
  void SetUp() override {
    FaultsFixture::SetUp();
    const auto ok = testsupport::answer(200, "application/json", envelope("null"));
    mgr_.setAnswer(kMgrHeartbeatPath, ok);
    mgr_.setAnswer(kMgrPushPath, ok);
    mgr_.setAnswer(kMgrPullPath, testsupport::answer(200, "application/json", envelope("{}")));
  }

  // The "task" of each push, in order.
  std::vector<nlohmann::json> pushedTasks() const {
    std::vector<nlohmann::json> out;
    for (const auto& r : mgr_.requests()) {
      if (r.path != kMgrPushPath) continue;
      out.push_back(nlohmann::json::parse(r.body, nullptr, false).value("task", nlohmann::json()));
    }
    return out;
  }

  MisbehavingServer mgr_;
};

// The exchange bounds each try at 120 s (MgrClientTest.OversizedAndSlowAnswers
// CountAsNoAnswer shows the bound with a short limit); here, well within it,
// the heartbeat loop beats on while the task loop waits on its pull.
TEST_F(ManagerFaults, HeartbeatsGoOnWhileAPullIsNeverAnswered) {
  mgr_.setAnswer(kMgrPullPath, testsupport::neverAnswer());
  // The heartbeat's answer comes one byte every 5 ms and still counts.
  mgr_.setAnswer(kMgrHeartbeatPath,
                 testsupport::slowly(
                     testsupport::httpResponse(200, "application/json", envelope("null")), 5ms));
  AgentProcess agent(launch("start", mgr_.url(), models_.hostPort()));
  ASSERT_TRUE(agent.waitStdout("Agent start successfully!\n", 30s)) << agent.out() << agent.err();
  ASSERT_TRUE(mgr_.waitForCount(kMgrPullPath, 1, 10s));
  ASSERT_TRUE(agent.waitStderr("Heartbeat reported successfully!", 30s)) << agent.err();

  EXPECT_EQ(mgr_.count(kMgrPullPath), 1);
  EXPECT_GE(mgr_.openConnections(), 1);  // the pull, still waiting
  const std::string err = agent.err();
  EXPECT_EQ(countOf(err, "Pulling task from platform..."), 1) << err;
  EXPECT_EQ(err.find("Waiting for new task"), std::string::npos) << err;
  EXPECT_EQ(err.find("failed"), std::string::npos) << err;
  EXPECT_FALSE(agent.wait(0ms).has_value());

  // A stop signal ends the agent at once, the hanging pull notwithstanding.
  agent.signal(SIGTERM);
  EXPECT_EQ(agent.wait(5s), 0);
  EXPECT_TRUE(agent.out().ends_with("Received signal, exiting...\n")) << agent.out();
  expectNothingTouched();
}

TEST_F(ManagerFaults, PullFaultsEndInAClearLineAndTheLoopGoesOn) {
  const std::string pullUrl = mgr_.url() + kMgrPullPath;
  // 1. A whole task, one byte every 2 ms: it arrives, runs and is pushed.
  mgr_.queueAnswer(
      kMgrPullPath,
      testsupport::slowly(
          testsupport::httpResponse(200, "application/json", taskEnvelope("slow", "Say hi")), 2ms));
  // 2. A prompt with bytes that are not UTF-8: they read as U+FFFD.
  mgr_.queueAnswer(kMgrPullPath, testsupport::answer(200, "application/json",
                                                     taskEnvelope("latin1", "caf\xe9 \xff\xfe!")));
  // 3. Two tries reset mid-body, then two announcing 100 MB, refused before
  // their bodies are read: the pull gives up with the last error and the
  // loop pauses.
  for (int i = 0; i < 2; ++i) {
    mgr_.queueAnswer(kMgrPullPath, testsupport::resetMidBody(200, "application/json",
                                                             taskEnvelope("reset", "never seen")));
  }
  const std::string hugePrefix = R"({"code":0,"data":{"task":{"content":")";
  for (int i = 0; i < 2; ++i) {
    mgr_.queueAnswer(kMgrPullPath,
                     testsupport::hugeBody(100'000'000, "application/json", hugePrefix));
  }
  // 4. Four tries with 100 MB that are not announced (chunked): each is read
  // up to the 32 MiB cap and refused there.
  for (int i = 0; i < 4; ++i) {
    mgr_.queueAnswer(kMgrPullPath,
                     testsupport::hugeBody(100'000'000, "application/json", hugePrefix,
                                           /*chunked=*/true));
  }
  // 5. A task nested a million levels deep (2 MB): refused by the reader.
  const std::string deep =
      envelope(R"({"task":{"id":"deep","extra":)" + std::string(1'000'000, '[') +
               std::string(1'000'000, ']') + "}}");
  mgr_.queueAnswer(kMgrPullPath, testsupport::answer(200, "application/json", deep));

  AgentProcess agent(launch("start", mgr_.url(), models_.hostPort()));
  ASSERT_TRUE(agent.waitStdout("Agent start successfully!\n", 30s)) << agent.out() << agent.err();

  // 1 and 2: two tasks pushed back to back.
  ASSERT_TRUE(mgr_.waitForCount(kMgrPushPath, 2, 60s)) << agent.err();
  const auto tasks = pushedTasks();
  ASSERT_EQ(tasks.size(), 2u);
  EXPECT_EQ(tasks[0].value("id", ""), "slow");
  EXPECT_EQ(tasks[0].value("status", 0), 2);
  EXPECT_EQ(tasks[0].value("score", 0), 127);
  EXPECT_EQ(tasks[1].value("id", ""), "latin1");
  EXPECT_EQ(tasks[1].value("content", ""), "caf\xef\xbf\xbd \xef\xbf\xbd\xef\xbf\xbd!");
  EXPECT_EQ(tasks[1].value("status", 0), 2);
  const auto generated = models_.requests();
  ASSERT_FALSE(generated.empty());
  EXPECT_NE(generated.back().body.find("caf\xef\xbf\xbd \xef\xbf\xbd\xef\xbf\xbd!"),
            std::string::npos);

  const long before = testsupport::procStatusKb(agent.pid(), "VmHWM:");

  // 3: four tries, one warning each, one error line, then the pause.
  ASSERT_TRUE(agent.waitStderr("Waiting for new task", 60s)) << agent.err();
  std::string err = agent.err();
  EXPECT_EQ(countOf(err, "request attempt "), 4) << err;
  const std::string tooLarge = "Post \"" + pullUrl + "\": response body larger than 33554432 bytes";
  EXPECT_EQ(
      countOf(err, "request attempt 1 of 4 to " + pullUrl + " failed: Post \"" + pullUrl + "\": "),
      1)
      << err;
  EXPECT_EQ(countOf(err, "request attempt 4 of 4 to " + pullUrl + " failed: " + tooLarge), 1)
      << err;
  EXPECT_EQ(countOf(err, "request to " + pullUrl + " failed: " + tooLarge), 1) << err;
  EXPECT_EQ(mgr_.count(kMgrPullPath), 2 + 4);
  const long afterAnnounced = testsupport::procStatusKb(agent.pid(), "VmHWM:");

  // 4: after the 10 s pause, four tries, each stopped at the cap.
  ASSERT_TRUE(agent.waitStderr("Waiting for new task", 20s, 2)) << agent.err();
  err = agent.err();
  EXPECT_EQ(countOf(err, "response body larger than 33554432 bytes"), 3 + 5) << err;
  EXPECT_EQ(mgr_.count(kMgrPullPath), 2 + 4 + 4);
  const long afterChunked = testsupport::procStatusKb(agent.pid(), "VmHWM:");
  std::cout << "agent VmHWM: " << before << " KiB before the floods, " << afterAnnounced
            << " KiB after two announced 100 MB bodies, " << afterChunked
            << " KiB after four unannounced ones; " << mgr_.bytesSent() / (1 << 20)
            << " MiB sent in all\n";
  // Announced: nothing read. Unannounced: at most a few copies of the cap,
  // never the whole body.
  if (!testsupport::kSanitizedBuild) {
    EXPECT_LT(afterAnnounced - before, 16 * 1024);
    EXPECT_LT(afterChunked, 128 * 1024);
  }

  // 5: refused at the depth limit, no crash.
  ASSERT_TRUE(agent.waitStderr("Waiting for new task", 20s, 3)) << agent.err();
  err = agent.err();
  EXPECT_EQ(countOf(err, "request to " + pullUrl + " failed: json: exceeded max depth"), 1) << err;
  EXPECT_EQ(pushedTasks().size(), 2u);

  EXPECT_FALSE(agent.wait(0ms).has_value());
  agent.signal(SIGTERM);
  EXPECT_EQ(agent.wait(5s), 0);
  expectNothingTouched();
}

}  // namespace
