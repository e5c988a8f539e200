// Update runs against a misbehaving update server, a read-only or full file
// system, and a swap killed at each of its steps. The runs go through the
// agent's own update loop (runUpdateLoop, which writes "Fail to update:") and
// its real downloads, with the executable's path pointed into a test folder;
// the loop's one-hour period and the restart are the only parts left out.
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "cmd/updater.h"
#include "tests/support/agent_variants.h"
#include "tests/support/files.h"
#include "tests/support/log_lines.h"
#include "tests/support/memory.h"
#include "tests/support/misbehaving_server.h"
#include "tests/support/run_agent.h"
#include "update/test_util.h"
#include "update/update_settings.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::MisbehavingServer;
using testsupport::readAll;
using testsupport::writeAll;
using update::testkit::sm;

constexpr char kPlatform[] = "test-amd64";

// A BSDIFF40 patch whose header claims `newSize` but whose blocks make only
// four bytes.
std::string patchClaiming(int64_t newSize) {
  const std::string ctrl = update::testkit::bzip2(sm(4) + sm(0) + sm(0));
  const std::string diff = update::testkit::bzip2(std::string(4, '\0'));
  return "BSDIFF40" + sm(static_cast<int64_t>(ctrl.size())) +
         sm(static_cast<int64_t>(diff.size())) + sm(newSize) + ctrl + diff +
         update::testkit::bzip2("");
}

using testsupport::logMessages;

// A tmpfs at a fresh folder, mounted in a mount namespace of this thread's
// own, so it disappears with the test process whatever happens. The test
// body and the children it starts see it; other threads do not. Absent
// (ok() false) where the sandbox allows no mounts.
class ScopedTmpfs {
 public:
  explicit ScopedTmpfs(const std::string& options) {
    static const bool privateNs = ::unshare(CLONE_NEWNS) == 0 &&
                                  ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    if (!privateNs) return;
    mounted_ = ::mount("tmpfs", dir_.path().c_str(), "tmpfs", 0, options.c_str()) == 0;
  }
  ~ScopedTmpfs() {
    if (mounted_) ::umount2(dir_.path().c_str(), MNT_DETACH);
  }
  bool ok() const { return mounted_; }
  bool makeReadOnly() {
    return ::mount(nullptr, dir_.path().c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
  }
  const std::string& path() const { return dir_.path(); }
  std::string file(const std::string& name) const { return dir_.file(name); }

 private:
  testsupport::TempDir dir_;
  bool mounted_ = false;
};

class UpdateFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    oldBinary_ = update::testkit::randomBytes(300 * 1024, 41) + "zelk agent version 1.0";
    newBinary_ = update::testkit::randomBytes(300 * 1024, 42) + "zelk agent version 2.0";
  }

  // The updater record as the agent builds it, against the fake server, for
  // an executable at `exe`.
  update::UpdateSettings updater(const std::string& exe) {
    update::UpdateSettings u;
    u.CurrentVersion = "1.0";
    u.ApiURL = u.BinURL = u.DiffURL = server_.url() + "/u/";
    u.CmdName = "zelk-agent";
    u.Dir = "update/";
    u.ForceCheck = true;
    u.OnSuccessfulUpdate = [this] { ++restarts_; };
    u.seams.executablePath = [exe]() -> base::Result<std::string> { return exe; };
    u.seams.platform = kPlatform;
    u.seams.swap.checkStarts = [](const std::string&) -> base::Status { return {}; };
    return u;
  }

  std::string recordPath() const { return std::string("/u/zelk-agent/") + kPlatform + ".json"; }
  std::string patchPath() const { return std::string("/u/zelk-agent/1.0/2.0/") + kPlatform; }
  std::string fullPath() const { return std::string("/u/zelk-agent/2.0/") + kPlatform + ".gz"; }

  void offer(const std::string& digest) {
    server_.setAnswer(recordPath(),
                      testsupport::answer(200, "application/json",
                                          R"({"Version":"2.0","Sha256":")" + digest + R"("})"));
  }

  // One run of the update loop; its log.
  std::string runOnce(update::UpdateSettings& u) {
    ::testing::internal::CaptureStderr();
    cmd::runUpdateLoop(
        1ms, [&u] { return u.checkForUpdate(); }, [] { return false; });
    return ::testing::internal::GetCapturedStderr();
  }

  MisbehavingServer server_;
  std::string oldBinary_, newBinary_;
  int restarts_ = 0;
};

TEST_F(UpdateFaults, BadDownloadsEndInOneFailLineAndLeaveTheExecutable) {
  const std::string gz = update::testkit::gzipOf(newBinary_);
  const struct {
    const char* name;
    testsupport::RawAnswer patch;
    testsupport::RawAnswer full;
    std::vector<std::string> lines;  // a line ending in "*" is matched as a prefix
  } cases[] = {
      {"patch claims a file just under the limit, full build cut short",
       testsupport::answer(200, "application/octet-stream",
                           patchClaiming(static_cast<int64_t>(update::kMaxExecutableBytes) - 1)),
       testsupport::answer(200, "application/octet-stream", gz.substr(0, gz.size() / 2)),
       {"update: patching binary, EOF", "update: fetching full binary, unexpected EOF",
        "Fail to update: unexpected EOF"}},
      {"patch claims a file over the limit, full build reset mid-body",
       testsupport::answer(200, "application/octet-stream", patchClaiming(int64_t{1} << 40)),
       testsupport::resetMidBody(200, "application/octet-stream", gz),
       {"update: patching binary, new size of 1099511627776 bytes over the limit of 268435456 "
        "bytes",
        "update: fetching full binary, Get \"" + server_.url() + fullPath() + "\": *",
        "Fail to update: Get \"" + server_.url() + fullPath() + "\": *"}},
      {"patch and full build both damaged",
       testsupport::answer(200, "application/octet-stream", "BSDIFF40" + std::string(40, '\xff')),
       testsupport::answer(200, "application/octet-stream", "\x1f\x8b" + std::string(300, 'x')),
       {"update: patching binary, corrupt patch", "update: fetching full binary, gzip: *",
        "Fail to update: gzip: *"}},
  };
  testsupport::TempDir dir;
  const std::string exe = dir.file("zelk-agent");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writeAll(exe, oldBinary_);
    offer(testsupport::sha256Base64(newBinary_));
    server_.setAnswer(patchPath(), c.patch);
    server_.setAnswer(fullPath(), c.full);
    update::UpdateSettings u = updater(exe);
    std::string log;
    const long grewKb = testsupport::peakGrowthKb([&] { log = runOnce(u); });
    const auto got = logMessages(log);
    ASSERT_EQ(got.size(), c.lines.size()) << log;
    for (size_t i = 0; i < got.size(); ++i) {
      if (c.lines[i].ends_with("*")) {
        EXPECT_TRUE(got[i].starts_with(c.lines[i].substr(0, c.lines[i].size() - 1))) << got[i];
      } else {
        EXPECT_EQ(got[i], c.lines[i]);
      }
    }
    EXPECT_TRUE(readAll(exe) == oldBinary_);
    EXPECT_FALSE(fs::exists(dir.file(".zelk-agent.new")));
    EXPECT_FALSE(fs::exists(dir.file(".zelk-agent.old")));
    EXPECT_EQ(restarts_, 0);
    // Nothing near the claimed sizes was ever held.
    if (!testsupport::kSanitizedBuild) {
      EXPECT_LT(grewKb, 64 * 1024);
    }
  }
}

TEST_F(UpdateFaults, ReadOnlyFolderFailsBeforeAnyRequest) {
  ScopedTmpfs fs("size=4m,mode=0755");
  if (!fs.ok()) GTEST_SKIP() << "no tmpfs mounts here";
  const std::string exe = fs.file("zelk-agent");
  writeAll(exe, oldBinary_);
  offer(testsupport::sha256Base64(newBinary_));
  ASSERT_TRUE(fs.makeReadOnly());

  // No update folder yet: its creation fails.
  update::UpdateSettings u = updater(exe);
  EXPECT_EQ(logMessages(runOnce(u)),
            std::vector<std::string>{"Fail to update: mkdir " + fs.file("update") +
                                     ": read-only file system"});
  EXPECT_EQ(server_.requests().size(), 0u);
  EXPECT_TRUE(readAll(exe) == oldBinary_);
}

TEST_F(UpdateFaults, ReadOnlyFolderWithAnUpdateFolderFailsOnTheProbe) {
  ScopedTmpfs fs("size=4m,mode=0755");
  if (!fs.ok()) GTEST_SKIP() << "no tmpfs mounts here";
  const std::string exe = fs.file("zelk-agent");
  writeAll(exe, oldBinary_);
  fs::create_directory(fs.file("update"));
  offer(testsupport::sha256Base64(newBinary_));
  ASSERT_TRUE(fs.makeReadOnly());

  update::UpdateSettings u = updater(exe);
  EXPECT_EQ(logMessages(runOnce(u)),
            std::vector<std::string>{"Fail to update: open " + fs.file(".zelk-agent.new") +
                                     ": read-only file system"});
  EXPECT_EQ(server_.requests().size(), 0u);
  EXPECT_TRUE(readAll(exe) == oldBinary_);
  EXPECT_FALSE(fs::exists(fs.file("update/cktime")));
}

TEST_F(UpdateFaults, FullDiskLeavesTheExecutableAndNoPartialBuild) {
  ScopedTmpfs fs("size=1m,mode=0755");
  if (!fs.ok()) GTEST_SKIP() << "no tmpfs mounts here";
  const std::string exe = fs.file("zelk-agent");
  writeAll(exe, oldBinary_);
  // Another program's file takes most of what is left.
  writeAll(fs.file("model.bin"), std::string(500 * 1024, 'm'));
  offer(testsupport::sha256Base64(newBinary_));
  server_.setAnswer(fullPath(), testsupport::answer(200, "application/octet-stream",
                                                    update::testkit::gzipOf(newBinary_)));

  update::UpdateSettings u = updater(exe);
  const auto lines = logMessages(runOnce(u));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[0].starts_with("update: patching binary, bad http status from ")) << lines[0];
  EXPECT_EQ(lines[1],
            "Fail to update: write " + fs.file(".zelk-agent.new") + ": no space left on device");
  EXPECT_TRUE(readAll(exe) == oldBinary_);
  // The half-written build is gone, so the disk is no fuller than before.
  EXPECT_FALSE(fs::exists(fs.file(".zelk-agent.new")));
  EXPECT_FALSE(fs::exists(fs.file(".zelk-agent.old")));
  EXPECT_EQ(restarts_, 0);

  // Once there is room, the next run goes through.
  fs::remove(fs.file("model.bin"));
  EXPECT_EQ(logMessages(runOnce(u)).size(), 1u);  // only the missing patch
  EXPECT_TRUE(readAll(exe) == newBinary_);
  EXPECT_EQ(restarts_, 1);
}

// The swap in a real child process, killed with SIGKILL right after each of
// its steps: the executable's path always holds a complete build, and the
// next swap finishes the job from whatever was left. (No server here: the
// child is forked from a process with one thread.)
TEST(SwapFaults, KilledAtEachSwapStepLeavesACompleteBuild) {
  GTEST_FLAG_SET(death_test_style, "fast");  // the child must see this test's folder
  const std::string oldBinary_ = update::testkit::randomBytes(300 * 1024, 43);
  const std::string newBinary_ = update::testkit::randomBytes(300 * 1024, 44);
  for (int step = static_cast<int>(update::SwapStep::kNewWritten);
       step <= static_cast<int>(update::SwapStep::kBackupRemoved); ++step) {
    SCOPED_TRACE(step);
    testsupport::TempDir dir;
    const std::string exe = dir.file("zelk-agent");
    writeAll(exe, oldBinary_);
    update::SwapHooks hooks;
    hooks.checkStarts = [](const std::string&) -> base::Status { return {}; };
    hooks.afterStep = [step](update::SwapStep s) -> base::Status {
      if (static_cast<int>(s) == step) ::raise(SIGKILL);
      return {};
    };
    EXPECT_EXIT(update::replaceExecutable(exe, newBinary_, hooks),
                ::testing::KilledBySignal(SIGKILL), "");
    const std::string there = readAll(exe);
    EXPECT_TRUE(there ==
                (step < static_cast<int>(update::SwapStep::kRenamed) ? oldBinary_ : newBinary_));

    hooks.afterStep = {};
    const auto again = update::replaceExecutable(exe, newBinary_, hooks);
    EXPECT_FALSE(again.swap) << again.swap->text();
    EXPECT_TRUE(readAll(exe) == newBinary_);
    EXPECT_FALSE(fs::exists(dir.file(".zelk-agent.new")));
    EXPECT_FALSE(fs::exists(dir.file(".zelk-agent.old")));
  }
}

}  // namespace
