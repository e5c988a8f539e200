// Rollback of a new build that cannot work, end to end, the two ways it
// fails in the field:
//   - 2.0 built with a default manager endpoint that does not answer, run
//     without -e: it starts, never gets a heartbeat answered, and after its
//     probation time (3 s in this build) puts 1.0 back and restarts into it;
//   - 2.0 that dies early in every start, restarted by a loop standing in
//     for the service manager: its third start puts 1.0 back.
// Either way 1.0 then works (pushes a task) and no longer installs 2.0.
//
// The builds are variants of the agent (tests/CMakeLists.txt). The update
// host is reached through HTTP_PROXY (the fake update server); the
// manager's fixed https:// host names through HTTPS_PROXY, a tunnelling
// proxy that leads mgr.zelk.test to a TLS front of the fake manager and
// answers 502 for any other host.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include "base/build_config.h"
#include "platform/process.h"
#include "tests/support/agent_process.h"
#include "tests/support/agent_variants.h"
#include "tests/support/connect_proxy.h"
#include "tests/support/fake_manager.h"
#include "tests/support/fake_model_server.h"
#include "tests/support/fake_tools.h"
#include "tests/support/fake_update_server.h"
#include "tests/support/files.h"
#include "tests/support/run_agent.h"
#include "tests/support/tls_server.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::readAll;

using testsupport::kV1;
const std::string kV1Tls = testsupport::agentVariant("zelk-agent-1.0-tls");
const std::string kV2Unreachable = testsupport::agentVariant("zelk-agent-2.0-unreachable");
const std::string kV2Crashing = testsupport::agentVariant("zelk-agent-2.0-crashing");
using testsupport::kV2;  // a good build; probation 600 s

std::string task(const std::string& id) {
  return R"({"id":")" + id +
         R"(","executor":"x","createdAt":"2024-05-01T12:00:00Z","finishedAt":"0001-01-01T00:00:00Z",)"
         R"("content":"hi","score":0,"status":1,"errMsg":""})";
}

// The manager under its https:// name: a TLS server whose certificate
// names mgr.zelk.test, passing each request under /reved/endpoint on to the
// fake manager as it came (body and content type) and its answer back.
class TlsManagerFront {
 public:
  explicit TlsManagerFront(testsupport::FakeManager& manager) : tls_("mgr.zelk.test") {
    const int port = manager.port();
    tls_.server().Post(
        R"(/reved/endpoint(/.*))", [port](const httplib::Request& req, httplib::Response& res) {
          httplib::Client to("127.0.0.1", port);
          auto r = to.Post(req.matches[1].str(), req.body, req.get_header_value("Content-Type"));
          if (!r) {
            res.status = 502;
            return;
          }
          res.status = r->status;
          res.set_content(r->body, r->get_header_value("Content-Type"));
        });
    tls_.start();
  }
  int port() const { return tls_.port(); }
  const std::string& caFile() const { return tls_.caFile(); }

 private:
  testsupport::TlsServer tls_;
};

class RollbackE2E : public testing::Test {
 protected:
  void SetUp() override {
    bin_.writeOllama(0);
    models_.setModels({"phi3:latest"});
    exe_ = dir_.file("zelk-agent");
    keys_ = dir_.file("keys");
  }

  // Puts `build` at exe_ and registers it, which creates the keys.
  void install(const std::string& build) {
    fs::copy_file(build, exe_, fs::copy_options::overwrite_existing);
    fs::permissions(exe_, fs::perms(0750));
    testsupport::RunEnv env;
    env.exe = exe_;
    auto r = testsupport::runAgent(
        {"register", "-p", keys_, "-e", manager_.endpoint(), "-r", "0xabc"}, env);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
  }

  // Version 2.0 as the full gzip build `build` (no patch URL in these builds).
  void offer(const std::string& build) {
    const std::string bytes = readAll(build);
    updates_.put("zelk-agent/" + std::string(buildcfg::kPlatform) + ".json",
                 R"({"Version":"2.0","Sha256":")" + testsupport::sha256Base64(bytes) + R"("})");
    auto gz = platform::runProcess(
        {"gzip", "-c", build},
        platform::RunOptions{.captureStdout = true, .maxOutput = size_t{1} << 30});
    ASSERT_TRUE(gz && gz->ok()) << "gzip failed";
    updates_.put("zelk-agent/2.0/" + std::string(buildcfg::kPlatform) + ".gz", gz->output);
  }

  std::unique_ptr<testsupport::AgentProcess> start(std::vector<std::string> args) {
    testsupport::AgentLaunch launch;
    launch.exe = exe_;
    launch.args = std::move(args);
    launch.env = {{"PATH", bin_.dir() + ":/usr/bin:/bin"},
                  {"OLLAMA_HOST", models_.hostPort()},
                  {"HTTP_PROXY", updates_.proxy()},
                  {"http_proxy", updates_.proxy()},
                  {"NO_PROXY", ""},
                  {"no_proxy", ""}};
    for (const auto& [k, v] : extraEnv_) launch.env[k] = v;
    return std::make_unique<testsupport::AgentProcess>(launch);
  }

  std::string updateFile(const std::string& name) const { return dir_.file("update/" + name); }

  // What a rollback leaves: 1.0 in place, 2.0 remembered, no probation.
  void expectRolledBack(const std::string& v1) {
    EXPECT_TRUE(readAll(exe_) == v1);
    EXPECT_EQ(fs::status(exe_).permissions(), fs::perms(0750));
    EXPECT_EQ(readAll(updateFile("bad-version")), "2.0");
    EXPECT_FALSE(fs::exists(updateFile("probation")));
    EXPECT_FALSE(fs::exists(updateFile("previous-build")));
    EXPECT_FALSE(fs::exists(dir_.file(".zelk-agent.new")));
    EXPECT_FALSE(fs::exists(dir_.file(".zelk-agent.old")));
  }

  std::string skipLine() const {
    return fmt::format(
        "Update skipped: version 2.0 was rolled back on this machine (remembered in {})\n",
        updateFile("bad-version"));
  }

  testsupport::TempDir dir_;
  testsupport::FakeBin bin_;
  testsupport::FakeManager manager_;
  testsupport::FakeModelServer models_;
  testsupport::FakeUpdateServer updates_;
  std::map<std::string, std::string> extraEnv_;
  std::string exe_, keys_;
};

TEST_F(RollbackE2E, ABuildThatCannotReachItsManagerIsRolledBackAfterItsProbationTime) {
  TlsManagerFront front(manager_);
  testsupport::ConnectProxy tunnels;
  tunnels.route("mgr.zelk.test:443", front.port());
  extraEnv_ = {{"HTTPS_PROXY", tunnels.url()},
               {"https_proxy", tunnels.url()},
               {"SSL_CERT_FILE", front.caFile()}};
  const std::string v1 = readAll(kV1Tls);
  install(kV1Tls);
  offer(kV2Unreachable);

  auto agent = start({"start", "-p", keys_});  // the builds' own manager endpoint
  ASSERT_TRUE(agent->waitStdout("current version is:  2.0", 60s)) << agent->out() << agent->err();
  const std::string rollback =
      "Update rollback: version 2.0 replaced by the kept version 1.0, no successful heartbeat "
      "within 3s\n";
  ASSERT_TRUE(agent->waitStderr(rollback, 60s)) << agent->out() << agent->err();
  manager_.addTask(task("t-1"));
  ASSERT_TRUE(agent->waitStdout("current version is:  1.0", 60s, 2))
      << agent->out() << agent->err();
  // 1.0 works again: the task is pulled and pushed through mgr.zelk.test.
  ASSERT_TRUE(manager_.waitForCount(testsupport::kMgrPushPath, 1, 60s)) << agent->err();
  const auto pushes = manager_.requestsTo(testsupport::kMgrPushPath);
  EXPECT_EQ(pushes[0].json["task"]["id"], "t-1");
  EXPECT_TRUE(pushes[0].signatureValid);
  // ... and leaves 2.0 alone from now on.
  ASSERT_TRUE(agent->waitStderr(skipLine(), 30s)) << agent->err();
  expectRolledBack(v1);
  EXPECT_FALSE(agent->wait(0ms).has_value());  // the same process throughout
  EXPECT_EQ(testsupport::countOf(agent->err(), "Update rollback"), 1) << agent->err();
  EXPECT_EQ(testsupport::countOf(agent->out(), "current version is:  2.0"), 1);
  // 2.0 asked for its own, unreachable host; 1.0 for the manager's.
  const auto targets = tunnels.targets();
  EXPECT_NE(std::find(targets.begin(), targets.end(), "unreachable.zelk.test:443"), targets.end());
  agent->signal(SIGTERM);
  EXPECT_EQ(agent->wait(10s), 0) << agent->out() << agent->err();
}

TEST_F(RollbackE2E, ABuildThatDiesInItsStartUpIsRolledBackOnItsThirdStart) {
  const std::string v1 = readAll(kV1);
  install(kV1);
  offer(kV2Crashing);

  // The service manager: starts the agent again whenever it exits with an
  // error (systemd's Restart=on-failure), until one start keeps running.
  std::vector<int> exits;
  std::unique_ptr<testsupport::AgentProcess> agent;
  for (int run = 0; run < 6; ++run) {
    // 1.0 takes a task as soon as it is up again; none is offered before, so
    // the first 1.0 has none in hand when it updates.
    if (run == 2) manager_.addTask(task("t-1"));
    agent = start({"start", "-p", keys_, "-e", manager_.endpoint()});
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    std::optional<int> status;
    while (!(status = agent->wait(50ms)) && manager_.count(testsupport::kMgrPushPath) == 0 &&
           std::chrono::steady_clock::now() < deadline) {
    }
    if (!status) break;
    exits.push_back(*status);
    std::this_thread::sleep_for(200ms);  // RestartSec
  }
  // Run 1: 1.0 updates and restarts into 2.0, which dies; run 2: 2.0 dies
  // again; run 3: 2.0's third start puts 1.0 back, which keeps running.
  EXPECT_EQ(exits, (std::vector<int>{1, 1})) << agent->out() << agent->err();
  ASSERT_TRUE(manager_.waitForCount(testsupport::kMgrPushPath, 1, 60s)) << agent->err();
  const std::string err = agent->err();
  const std::string rollback =
      "Update rollback: version 2.0 replaced by the kept version 1.0, started 3 times without a "
      "successful heartbeat\n";
  EXPECT_NE(err.find(rollback), std::string::npos) << err;
  EXPECT_TRUE(
      agent->out().starts_with("Agent Starting\ncurrent version is:  2.0\n"
                               "Update agent, restarting...\n"
                               "Agent Starting\ncurrent version is:  1.0\n"))
      << agent->out();
  ASSERT_TRUE(agent->waitStderr(skipLine(), 30s)) << agent->err();
  expectRolledBack(v1);
  agent->signal(SIGTERM);
  EXPECT_EQ(agent->wait(10s), 0) << agent->out() << agent->err();
}

// A good build leaves probation at its first heartbeat answered (15 s after
// its start); `check` and `--help` run meanwhile do not count as starts.
TEST_F(RollbackE2E, AGoodBuildPassesAtItsFirstHeartbeat) {
  const std::string v1 = readAll(kV1);
  install(kV1);
  offer(kV2);
  auto agent = start({"start", "-p", keys_, "-e", manager_.endpoint()});
  ASSERT_TRUE(agent->waitStdout("current version is:  2.0", 60s)) << agent->out() << agent->err();
  const auto counted = [&](int starts) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
      const std::string state = readAll(updateFile("probation"));
      if (state.find(fmt::format("\"starts\":{},", starts)) != std::string::npos) return state;
      std::this_thread::sleep_for(20ms);
    }
    return readAll(updateFile("probation"));
  };
  const std::string state = counted(1);
  EXPECT_TRUE(state.starts_with(R"({"from":"1.0","since":)")) << state;
  EXPECT_TRUE(state.ends_with(R"(,"starts":1,"to":"2.0"})"
                              "\n"))
      << state;
  EXPECT_TRUE(readAll(updateFile("previous-build")) == v1);
  EXPECT_EQ(fs::status(updateFile("previous-build")).permissions(), fs::perms(0750));

  testsupport::RunEnv env;
  env.exe = exe_;
  env.pathPrefix = bin_.dir();
  env.set = {{"OLLAMA_HOST", models_.hostPort()}};
  EXPECT_EQ(testsupport::runAgent({"--help"}, env).status, 0);
  EXPECT_EQ(testsupport::runAgent({"check", "-p", keys_}, env).status, 0);
  EXPECT_EQ(readAll(updateFile("probation")), state);

  ASSERT_TRUE(agent->waitStderr("Update probation passed: version 2.0 reached the manager\n", 60s))
      << agent->err();
  EXPECT_FALSE(fs::exists(updateFile("probation")));
  EXPECT_TRUE(readAll(updateFile("previous-build")) == v1);  // kept for a rollback by hand
  EXPECT_FALSE(fs::exists(updateFile("bad-version")));
  EXPECT_EQ(agent->err().find("Update rollback"), std::string::npos) << agent->err();
  agent->signal(SIGTERM);
  EXPECT_EQ(agent->wait(10s), 0) << agent->out() << agent->err();
}

}  // namespace
