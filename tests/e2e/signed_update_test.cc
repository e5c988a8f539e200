// Signed updates end to end: agents built with a release key (tests/data/
// update_keys/release.pub.pem) take a release that tools/publish-update
// signed with that key, and refuse one signed with another key, leaving
// their executable as it was.
//
// The builds differ from the main agent in their settings only: version 1.0
// or 2.0, an update period of 2 s, update URLs on the host updates.zelk.test
// (reached through HTTP_PROXY, which names the fake update server) and the
// release key. They are variants that the build links beside the agent
// (tests/CMakeLists.txt, ZELK_VARIANT_DIR).
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/build_config.h"
#include "base/time.h"
#include "tests/support/agent_process.h"
#include "tests/support/fake_manager.h"
#include "tests/support/fake_model_server.h"
#include "tests/support/fake_tools.h"
#include "tests/support/fake_update_server.h"
#include "tests/support/files.h"
#include "tests/support/run_agent.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::FakeUpdateServer;
using testsupport::readAll;

const std::string kReleaseKeys = ZELK_SOURCE_DIR "/tests/data/update_keys";

class SignedUpdateE2E : public testing::Test {
 protected:
  void SetUp() override {
    v1_ = ZELK_VARIANT_DIR "/zelk-agent-1.0-signed";
    v2_ = ZELK_VARIANT_DIR "/zelk-agent-2.0-signed";
    bin_.writeOllama(0);
    models_.setModels({"phi3:latest"});
    exe_ = dir_.file("zelk-agent");
    keys_ = dir_.file("keys");
    fs::copy_file(v1_, exe_);
    fs::permissions(exe_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    testsupport::RunEnv env;
    env.exe = exe_;
    auto r = testsupport::runAgent(
        {"register", "-p", keys_, "-e", manager_.endpoint(), "-r", "0xabc"}, env);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
  }

  // Release 2.0, with a patch from 1.0, as publish-update lays it out signed
  // with `signKey`, on the update server.
  void publish(const std::string& signKey) {
    auto published = testsupport::runAgent(
        {ZELK_SOURCE_DIR "/tools/publish-update", "--platform", buildcfg::kPlatform, "--sign-key",
         signKey, dir_.file("release"), "2.0", v2_, "1.0", v1_},
        {.set = {{"ZELK_BSPATCH", ZELK_BINARY_DIR "/tools/zelk-bspatch"}},
         .exe = "/bin/bash",
         .timeout = 300s});
    ASSERT_EQ(published.status, 0) << published.out << published.err;
    updates_.putTree(dir_.file("release"));
  }

  // One release as publish-update lays it out, signed with the release key,
  // in the folder `out` (not yet served): `version` from `build`, the full
  // executable only.
  void publishTo(const std::string& out, const std::string& version, const std::string& build) {
    auto published = testsupport::runAgent(
        {ZELK_SOURCE_DIR "/tools/publish-update", "--platform", buildcfg::kPlatform, "--sign-key",
         kReleaseKeys + "/release.pem", dir_.file(out), version, build},
        {.exe = "/bin/bash", .timeout = 300s});
    ASSERT_EQ(published.status, 0) << published.out << published.err;
  }

  // The Issued time of the record published in `out`, as the agent prints it.
  std::string issuedIn(const std::string& out) const {
    const auto j =
        nlohmann::json::parse(readAll(dir_.file(out) + "/" + recordPath()), nullptr, false);
    auto t = base::parseRFC3339(j.value("Issued", ""));
    EXPECT_TRUE(t.has_value()) << j.dump();
    return t ? base::formatRFC3339Nano(*t) : "";
  }

  std::unique_ptr<testsupport::AgentProcess> start() {
    testsupport::AgentLaunch launch;
    launch.exe = exe_;
    launch.args = {"start", "-p", keys_, "-e", manager_.endpoint()};
    launch.env = {{"PATH", bin_.dir() + ":/usr/bin:/bin"},
                  {"OLLAMA_HOST", models_.hostPort()},
                  {"HTTP_PROXY", updates_.proxy()},
                  {"http_proxy", updates_.proxy()},
                  {"NO_PROXY", ""},
                  {"no_proxy", ""}};
    return std::make_unique<testsupport::AgentProcess>(launch);
  }

  void stop(testsupport::AgentProcess& agent) {
    agent.signal(SIGTERM);
    EXPECT_EQ(agent.wait(10s), 0) << agent.out() << agent.err();
  }

  std::string recordPath() const { return fmt::format("zelk-agent/{}.json", buildcfg::kPlatform); }

  testsupport::TempDir dir_;
  testsupport::FakeBin bin_;
  testsupport::FakeManager manager_;
  testsupport::FakeModelServer models_;
  FakeUpdateServer updates_;
  std::string v1_, v2_, exe_, keys_;
};

TEST_F(SignedUpdateE2E, ReleaseSignedWithTheBuildsKeyIsInstalled) {
  publish(kReleaseKeys + "/release.pem");
  auto agent = start();
  ASSERT_TRUE(agent->waitStdout("current version is:  1.0", 30s)) << agent->out() << agent->err();
  ASSERT_TRUE(agent->waitStdout("current version is:  2.0", 60s)) << agent->out() << agent->err();
  EXPECT_TRUE(readAll(exe_) == readAll(v2_));
  const auto paths = updates_.paths();
  ASSERT_GE(paths.size(), 3u);
  EXPECT_EQ(paths[0], recordPath());
  EXPECT_EQ(paths[1], recordPath() + ".sig");
  EXPECT_EQ(paths[2], fmt::format("zelk-agent/1.0/2.0/{}", buildcfg::kPlatform));
  EXPECT_EQ(agent->err().find("update: "), std::string::npos) << agent->err();
  EXPECT_EQ(agent->err().find("Fail to update"), std::string::npos) << agent->err();
  stop(*agent);
}

TEST_F(SignedUpdateE2E, ReleaseSignedWithAnotherKeyChangesNothing) {
  publish(kReleaseKeys + "/other.pem");
  auto agent = start();
  ASSERT_TRUE(agent->waitStderr(
      "Fail to update: version record signature: does not verify with the update key\n", 30s, 2))
      << agent->out() << agent->err();
  EXPECT_EQ(agent->out().find("Update agent, restarting..."), std::string::npos);
  EXPECT_TRUE(readAll(exe_) == readAll(v1_));
  EXPECT_FALSE(fs::exists(dir_.file(".zelk-agent.new")));
  // Each run fetched the record and its signature, and nothing else.
  for (const std::string& p : updates_.paths()) {
    EXPECT_TRUE(p == recordPath() || p == recordPath() + ".sig") << p;
  }
  stop(*agent);
}

// Whoever serves the update folder can serve any record the release key
// ever signed. Once an agent has used a record, an older one (here the
// record for 1.0 from before 2.0 came out) is refused, also after the
// restart into the new build; a record for 1.0 signed afresh is an
// intended rollback and goes through.
TEST_F(SignedUpdateE2E, OlderRecordCannotRollTheAgentBack) {
  publishTo("release-1.0", "1.0", v1_);
  publish(kReleaseKeys + "/release.pem");
  auto agent = start();
  ASSERT_TRUE(agent->waitStdout("current version is:  2.0", 60s)) << agent->out() << agent->err();
  EXPECT_TRUE(readAll(exe_) == readAll(v2_));

  updates_.putTree(dir_.file("release-1.0"));
  const std::string refused = fmt::format(
      "Fail to update: version record issued at {}, before the newest one this agent "
      "has seen, issued at {}\n",
      issuedIn("release-1.0"), issuedIn("release"));
  ASSERT_TRUE(agent->waitStderr(refused, 30s, 2)) << agent->out() << agent->err();
  EXPECT_TRUE(readAll(exe_) == readAll(v2_));
  EXPECT_EQ(testsupport::countOf(agent->out(), "Update agent, restarting..."), 1);

  publishTo("rollback-1.0", "1.0", v1_);
  updates_.putTree(dir_.file("rollback-1.0"));
  ASSERT_TRUE(agent->waitStdout("current version is:  1.0", 60s, 2))
      << agent->out() << agent->err();
  EXPECT_TRUE(readAll(exe_) == readAll(v1_));
  stop(*agent);
}

}  // namespace
