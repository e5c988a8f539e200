// The update loop of a running agent, end to end: a 1.0 build started from a
// temporary folder finds a 2.0 build on a fake update server, installs it by
// patch or full download, and restarts into it in place.
//
// The builds involved differ only in their build settings: version 1.0 or
// 2.0, an update period of 2 s, and update URLs on the host
// "updates.zelk.test" (a 1.0 variant without a patch URL as well). They are
// variants of the agent that the build links beside it (tests/CMakeLists.txt,
// ZELK_VARIANT_DIR). The update host is reached through HTTP_PROXY,
// which names the fake update server on 127.0.0.1, so the server can use any
// free port while the URLs stay fixed in the builds.
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/build_config.h"
#include "base/time.h"
#include "platform/process.h"
#include "tests/support/agent_process.h"
#include "tests/support/agent_variants.h"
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
constexpr const char* kHostUrl = FakeUpdateServer::kHostUrl;
constexpr const char* kUpdatePath = FakeUpdateServer::kUpdatePath;

// ---- The builds ------------------------------------------------------------

// The agent variants of tests/CMakeLists.txt.
using testsupport::kV1;
const std::string kV1NoDiff = testsupport::agentVariant("zelk-agent-1.0-nodiff");
using testsupport::kV2;

// The builds derive it from the target, as the main build does.
std::string platformKey() { return buildcfg::kPlatform; }

// ---- The fixture -------------------------------------------------------------

class UpdateE2E : public testing::Test {
 protected:
  void SetUp() override {
    v1_ = readAll(kV1);
    v2_ = readAll(kV2);
    ASSERT_NE(v1_, v2_);
    bin_.writeOllama(0);
    models_.setModels({"phi3:latest"});
    exe_ = dir_.file("zelk-agent");
    keys_ = dir_.file("keys");
  }

  // Puts `build` at exe_ and registers it, which creates the keys.
  void install(const std::string& build) {
    fs::copy_file(build, exe_, fs::copy_options::overwrite_existing);
    fs::permissions(exe_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    testsupport::RunEnv env;
    env.exe = exe_;
    auto r = testsupport::runAgent(
        {"register", "-p", keys_, "-e", manager_.endpoint(), "-r", "0xabc"}, env);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
  }

  // The record for 2.0, the patch from `from` and the full 2.0 build.
  void offerV2(const std::string& digest, bool withPatch = true) {
    updates_.put("zelk-agent/" + platformKey() + ".json",
                 R"({"Version":"2.0","Sha256":")" + digest + R"("})");
    if (withPatch) updates_.put("zelk-agent/1.0/2.0/" + platformKey(), patch());
    updates_.put("zelk-agent/2.0/" + platformKey() + ".gz", gzipped());
  }

  std::string patch() {
    // Made once for the builds at hand and kept beside them; test processes
    // that run side by side each publish a whole file by rename.
    const std::string path = testsupport::agentVariant("1.0-2.0.patch");
    if (!fs::exists(path) || fs::last_write_time(path) < fs::last_write_time(kV2) ||
        fs::last_write_time(path) < fs::last_write_time(kV1)) {
      // The temporary folder's name is unique to this test.
      const std::string tmp = path + ".tmp-" + fs::path(dir_.path()).filename().string();
      auto run = platform::runProcess({"bsdiff", kV1, kV2, tmp});
      EXPECT_TRUE(run && run->ok()) << "bsdiff failed";
      fs::rename(tmp, path);
    }
    return readAll(path);
  }
  std::string gzipped() {
    auto run = platform::runProcess(
        {"gzip", "-c", kV2},
        platform::RunOptions{.captureStdout = true, .maxOutput = size_t{1} << 30});
    EXPECT_TRUE(run && run->ok()) << "gzip failed";
    return run ? run->output : "";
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
    started_ = std::chrono::steady_clock::now();
    return std::make_unique<testsupport::AgentProcess>(launch);
  }

  void stop(testsupport::AgentProcess& agent) {
    agent.signal(SIGTERM);
    EXPECT_EQ(agent.wait(10s), 0) << agent.out() << agent.err();
  }

  bool leftovers() const {
    return fs::exists(dir_.file(".zelk-agent.new")) || fs::exists(dir_.file(".zelk-agent.old"));
  }

  testsupport::TempDir dir_;
  testsupport::FakeBin bin_;
  testsupport::FakeManager manager_;
  testsupport::FakeModelServer models_;
  FakeUpdateServer updates_;
  std::string v1_, v2_;
  std::string exe_, keys_;
  std::chrono::steady_clock::time_point started_;
};

TEST_F(UpdateE2E, RestartsIntoThePatchedBuildInPlace) {
  install(kV1);
  offerV2(testsupport::sha256Base64(v2_));
  auto agent = start();
  ASSERT_TRUE(agent->waitStdout("current version is:  1.0", 30s)) << agent->out() << agent->err();
  const int pid = agent->pid();
  ASSERT_TRUE(agent->waitStdout("current version is:  2.0", 60s)) << agent->out() << agent->err();
  EXPECT_EQ(agent->pid(), pid);
  EXPECT_FALSE(agent->wait(0ms).has_value());  // the same process, still running
  EXPECT_NE(agent->out().find("Update agent, restarting...\n"), std::string::npos);
  EXPECT_TRUE(readAll(exe_) == v2_);
  EXPECT_FALSE(leftovers());
  EXPECT_TRUE(fs::is_directory(dir_.file("update")));
  // The first check comes one period after the start, never before.
  auto first = updates_.firstRequest();
  ASSERT_TRUE(first.has_value());
  EXPECT_GE(*first - started_, 1900ms);
  const auto paths = updates_.paths();
  ASSERT_GE(paths.size(), 2u);
  EXPECT_EQ(paths[0], "zelk-agent/" + platformKey() + ".json");
  EXPECT_EQ(paths[1], "zelk-agent/1.0/2.0/" + platformKey());
  EXPECT_EQ(agent->err().find("update: "), std::string::npos) << agent->err();
  // 2.0 goes on checking and finds nothing to do: once its second version
  // check reaches the server, the first one is over, without a restart.
  const std::string record = "zelk-agent/" + platformKey() + ".json";
  const auto checks = [&] {
    const auto p = updates_.paths();
    return std::count(p.begin(), p.end(), record);
  };
  const auto before = checks();
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (checks() < before + 2 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_GE(checks(), before + 2) << agent->err();
  EXPECT_EQ(testsupport::countOf(agent->out(), "Update agent, restarting..."), 1);
  EXPECT_EQ(agent->err().find("Fail to update"), std::string::npos) << agent->err();
  stop(*agent);
}

// A stop signal sent once the restart has begun is not lost with the old
// image: the new build takes it when its start-up ends and exits as any
// stopped agent does.
TEST_F(UpdateE2E, AStopDuringTheRestartEndsTheNewBuild) {
  install(kV1);
  offerV2(testsupport::sha256Base64(v2_));
  auto agent = start();
  ASSERT_TRUE(agent->waitStdout("Update agent, restarting...", 60s))
      << agent->out() << agent->err();
  agent->signal(SIGTERM);
  EXPECT_EQ(agent->wait(60s), 0) << agent->out() << agent->err();
  const std::string out = agent->out();
  const size_t v2 = out.find("current version is:  2.0\n");
  ASSERT_NE(v2, std::string::npos) << out;
  EXPECT_NE(out.find("Agent start successfully!\nReceived signal, exiting...\n", v2),
            std::string::npos)
      << out;
}

TEST_F(UpdateE2E, MissingPatchFallsBackToTheFullBuild) {
  install(kV1);
  offerV2(testsupport::sha256Base64(v2_), /*withPatch=*/false);
  auto agent = start();
  ASSERT_TRUE(agent->waitStdout("current version is:  2.0", 60s)) << agent->out() << agent->err();
  EXPECT_NE(
      agent->err().find(fmt::format(
          "update: patching binary, bad http status from {}{}zelk-agent/1.0/2.0/{}: 404 Not Found",
          kHostUrl, kUpdatePath, platformKey())),
      std::string::npos)
      << agent->err();
  EXPECT_TRUE(readAll(exe_) == v2_);
  EXPECT_FALSE(leftovers());
  const auto paths = updates_.paths();
  ASSERT_GE(paths.size(), 3u);
  EXPECT_EQ(paths[2], "zelk-agent/2.0/" + platformKey() + ".gz");
  stop(*agent);
}

TEST_F(UpdateE2E, WrongDigestChangesNothing) {
  install(kV1);
  offerV2(testsupport::sha256Base64("not the new build"));
  auto agent = start();
  ASSERT_TRUE(agent->waitStderr("Fail to update: new file hash mismatch after patch", 30s, 2))
      << agent->out() << agent->err();
  const std::string err = agent->err();
  EXPECT_NE(err.find("update: hash mismatch from patched binary"), std::string::npos) << err;
  EXPECT_NE(err.find("update: hash mismatch from full binary"), std::string::npos) << err;
  EXPECT_EQ(agent->out().find("Update agent, restarting..."), std::string::npos);
  EXPECT_TRUE(readAll(exe_) == v1_);
  EXPECT_FALSE(leftovers());
  stop(*agent);
}

TEST_F(UpdateE2E, EmptyPatchUrlGoesStraightToTheFullBuild) {
  install(kV1NoDiff);
  offerV2(testsupport::sha256Base64(v2_));
  auto agent = start();
  ASSERT_TRUE(agent->waitStdout("current version is:  2.0", 60s)) << agent->out() << agent->err();
  EXPECT_EQ(agent->err().find("update: patching binary"), std::string::npos) << agent->err();
  const auto paths = updates_.paths();
  ASSERT_GE(paths.size(), 2u);
  EXPECT_EQ(paths[0], "zelk-agent/" + platformKey() + ".json");
  EXPECT_EQ(paths[1], "zelk-agent/2.0/" + platformKey() + ".gz");
  EXPECT_TRUE(readAll(exe_) == v2_);
  stop(*agent);
}

// ---- What an update may write, and where ------------------------------------

// A link planted at the probe's name (here at the agent's own private key)
// is removed, never written through: every hourly check used to truncate
// its target.
TEST_F(UpdateE2E, LinkPlantedAtTheProbeLeavesItsTargetAlone) {
  install(kV1);
  const std::string key = keys_ + "/private_key.pem";
  const std::string keyBefore = readAll(key);
  ASSERT_FALSE(keyBefore.empty());
  fs::create_symlink(key, dir_.file(".zelk-agent.new"));
  fs::create_directories(dir_.file("update"));
  fs::create_symlink(key, dir_.file("update/cktime"));
  updates_.put("zelk-agent/" + platformKey() + ".json",
               R"({"Version":"1.0","Sha256":")" + testsupport::sha256Base64(v1_) + R"("})");
  auto agent = start();
  // Two version checks: the first run is over.
  const std::string record = "zelk-agent/" + platformKey() + ".json";
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (std::chrono::steady_clock::now() < deadline) {
    const auto p = updates_.paths();
    if (std::count(p.begin(), p.end(), record) >= 2) break;
    std::this_thread::sleep_for(20ms);
  }
  stop(*agent);
  EXPECT_TRUE(readAll(key) == keyBefore);
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir_.file(".zelk-agent.new"))));
  EXPECT_FALSE(fs::is_symlink(dir_.file("update/cktime")));
  EXPECT_TRUE(base::parseRFC3339(readAll(dir_.file("update/cktime"))).has_value());
  EXPECT_EQ(agent->err().find("Fail to update"), std::string::npos) << agent->err();
}

// A service with UMask=0077 does not turn a 0750 agent into a 0700 one that
// only its owner can run.
TEST_F(UpdateE2E, NewBuildKeepsTheModeBitsUnderAStrictUmask) {
  install(kV1);
  ASSERT_EQ(fs::status(exe_).permissions(), fs::perms(0750));
  offerV2(testsupport::sha256Base64(v2_));
  const mode_t saved = ::umask(077);
  auto agent = start();
  ::umask(saved);
  ASSERT_TRUE(agent->waitStdout("current version is:  2.0", 60s)) << agent->out() << agent->err();
  EXPECT_TRUE(readAll(exe_) == v2_);
  EXPECT_EQ(fs::status(exe_).permissions(), fs::perms(0750));
  stop(*agent);
}

// In a folder its group may write to, the agent does not update, says why
// and what to change, and asks the update server nothing.
TEST_F(UpdateE2E, FolderWritableByOthersIsRefused) {
  install(kV1);
  offerV2(testsupport::sha256Base64(v2_));
  fs::permissions(dir_.path(), fs::perms(0775));
  auto agent = start();
  const bool refused = agent->waitStderr(
      fmt::format("Fail to update: folder {0} of the executable is writable by its group (mode "
                  "0775), who could swap in another executable: remove their write permission "
                  "(chmod go-w {0})\n",
                  dir_.path()),
      30s, 2);
  stop(*agent);
  fs::permissions(dir_.path(), fs::perms(0700));
  EXPECT_TRUE(refused) << agent->err();
  EXPECT_TRUE(updates_.paths().empty());
  EXPECT_TRUE(readAll(exe_) == v1_);
  EXPECT_FALSE(leftovers());
}

// ---- An update while a task runs --------------------------------------------

std::string drainTask(const std::string& id) {
  return R"({"id":")" + id +
         R"(","executor":"x","createdAt":"2024-05-01T12:00:00Z","finishedAt":"0001-01-01T00:00:00Z",)"
         R"("content":"hi","score":0,"status":1,"errMsg":""})";
}

// Holds every generate reply of the model server until released: a generation
// that lasts exactly as long as the test wants. Released at the latest when it
// goes out of scope, so no server thread is left waiting.
class HeldGeneration {
 public:
  explicit HeldGeneration(testsupport::FakeModelServer& models) {
    models.setBeforeGenerate([released = released_] { released.wait_for(120s); });
  }
  ~HeldGeneration() { release(); }
  void release() {
    if (!done_) promise_.set_value();
    done_ = true;
  }

 private:
  std::promise<void> promise_;
  std::shared_future<void> released_ = promise_.get_future().share();
  bool done_ = false;
};

class UpdateWhileBusyE2E : public UpdateE2E {
 protected:
  // Waits until the update has put 2.0 in place of the running executable.
  bool waitForV2OnDisk() {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < deadline) {
      std::error_code ec;
      if (fs::file_size(exe_, ec) == v2_.size() && readAll(exe_) == v2_) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }
};

TEST_F(UpdateWhileBusyE2E, TheRestartWaitsUntilTheTaskInFlightIsPushed) {
  HeldGeneration generation(models_);
  manager_.addTask(drainTask("t-1"));
  manager_.addTask(drainTask("t-2"));
  install(kV1);
  offerV2(testsupport::sha256Base64(v2_));
  auto agent = start();
  ASSERT_TRUE(agent->waitStdout("Agent start successfully!\n", 30s))
      << agent->out() << agent->err();
  const int pid = agent->pid();

  // 2.0 is installed while t-1's generation runs; the old build keeps going.
  ASSERT_TRUE(waitForV2OnDisk()) << agent->out() << agent->err();
  EXPECT_EQ(agent->out().find("Update agent, restarting..."), std::string::npos) << agent->out();
  EXPECT_EQ(manager_.count(testsupport::kMgrPushPath), 0);
  EXPECT_EQ(models_.count("/api/generate"), 1);

  // Once the generation ends, t-1 is pushed, and only then does 1.0 restart.
  generation.release();
  ASSERT_TRUE(manager_.waitForCount(testsupport::kMgrPushPath, 1, 30s)) << agent->err();
  ASSERT_TRUE(agent->waitStdout("current version is:  2.0", 60s)) << agent->out() << agent->err();
  EXPECT_EQ(agent->pid(), pid);
  EXPECT_FALSE(agent->wait(0ms).has_value());
  EXPECT_NE(agent->out().find("Agent start successfully!\n"
                              "Update agent, restarting...\n"
                              "Agent Starting\n"
                              "current version is:  2.0\n"),
            std::string::npos)
      << agent->out();
  EXPECT_EQ(testsupport::countOf(agent->err(), "its result is dropped"), 0) << agent->err();

  // 1.0 took no new task while the restart was pending: t-2 is the new
  // build's, run and pushed after the restart.
  ASSERT_TRUE(manager_.waitForCount(testsupport::kMgrPushPath, 2, 30s)) << agent->err();
  const auto pushes = manager_.requestsTo(testsupport::kMgrPushPath);
  ASSERT_EQ(pushes.size(), 2u);
  EXPECT_EQ(pushes[0].json["task"]["id"], "t-1");
  EXPECT_EQ(pushes[0].json["task"]["status"], 2);
  EXPECT_EQ(pushes[1].json["task"]["id"], "t-2");
  EXPECT_EQ(models_.count("/api/generate"), 2);
  stop(*agent);
}

TEST_F(UpdateWhileBusyE2E, AStopSignalDuringTheWaitExitsAtOnce) {
  HeldGeneration generation(models_);
  manager_.addTask(drainTask("t-1"));
  install(kV1);
  offerV2(testsupport::sha256Base64(v2_));
  auto agent = start();
  ASSERT_TRUE(agent->waitStdout("Agent start successfully!\n", 30s))
      << agent->out() << agent->err();
  ASSERT_TRUE(waitForV2OnDisk()) << agent->out() << agent->err();

  const auto stopAt = std::chrono::steady_clock::now();
  agent->signal(SIGTERM);
  ASSERT_EQ(agent->wait(10s), 0) << agent->out() << agent->err();
  EXPECT_LT(std::chrono::steady_clock::now() - stopAt, 5s);  // not after the task
  EXPECT_TRUE(agent->out().ends_with("Agent start successfully!\nReceived signal, exiting...\n"))
      << agent->out();
  EXPECT_EQ(manager_.count(testsupport::kMgrPushPath), 0);
}

}  // namespace
