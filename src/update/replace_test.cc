#include "update/replace.h"

#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "update/test_util.h"

namespace update {
namespace {

using testsupport::readAll;
using testsupport::writeAll;

const std::string kOld = testkit::randomBytes(20000, 31);
const std::string kNew = testkit::randomBytes(25000, 32);

SwapHooks passingStart() {
  SwapHooks hooks;
  hooks.checkStarts = [](const std::string&) -> base::Status { return {}; };
  return hooks;
}

// A crash after any step leaves a complete old or new build at the path, and
// the next attempt finishes the job.
TEST(ReplaceExecutable, CrashAfterAnyStepLeavesACompleteBuild) {
  for (int step = static_cast<int>(SwapStep::kNewWritten);
       step <= static_cast<int>(SwapStep::kBackupRemoved); ++step) {
    testsupport::TempDir dir;
    const std::string exe = dir.file("zelk-agent");
    writeAll(exe, kOld);
    SwapHooks crash = passingStart();
    crash.afterStep = [step](SwapStep s) -> base::Status {
      if (static_cast<int>(s) == step) return base::fail("crash");
      return {};
    };
    SwapErrors crashed = replaceExecutable(exe, kNew, crash);
    ASSERT_TRUE(crashed.swap) << step;
    EXPECT_EQ(crashed.swap->text(), "crash");
    const std::string there = readAll(exe);
    EXPECT_TRUE(there == (step < static_cast<int>(SwapStep::kRenamed) ? kOld : kNew)) << step;

    SwapErrors again = replaceExecutable(exe, kNew, passingStart());
    EXPECT_FALSE(again.swap) << step << ": " << again.swap->text();
    EXPECT_EQ(readAll(exe), kNew) << step;
    EXPECT_FALSE(std::filesystem::exists(dir.file(".zelk-agent.new"))) << step;
    EXPECT_FALSE(std::filesystem::exists(dir.file(".zelk-agent.old"))) << step;
  }
}

TEST(ReplaceExecutable, FailedRenameKeepsOrRestoresThePreviousBuild) {
  testsupport::TempDir dir;
  const std::string exe = dir.file("zelk-agent");
  const std::string newPath = dir.file(".zelk-agent.new");

  // The executable is still in place: nothing to repair.
  writeAll(exe, kOld);
  SwapHooks hooks = passingStart();
  hooks.afterStep = [&](SwapStep s) -> base::Status {
    if (s == SwapStep::kBackedUp) std::filesystem::remove(newPath);
    return {};
  };
  SwapErrors r = replaceExecutable(exe, kNew, hooks);
  ASSERT_TRUE(r.swap);
  EXPECT_FALSE(r.repair);
  EXPECT_EQ(readAll(exe), kOld);
  EXPECT_FALSE(std::filesystem::exists(dir.file(".zelk-agent.old")));

  // The executable went missing as well: the backup is put back.
  hooks.afterStep = [&](SwapStep s) -> base::Status {
    if (s == SwapStep::kBackedUp) {
      std::filesystem::remove(newPath);
      std::filesystem::remove(exe);
    }
    return {};
  };
  r = replaceExecutable(exe, kNew, hooks);
  ASSERT_TRUE(r.swap);
  EXPECT_EQ(r.swap->text(), "rename " + newPath + " " + exe + ": no such file or directory");
  EXPECT_FALSE(r.repair);
  EXPECT_EQ(readAll(exe), kOld);
}

TEST(ReplaceExecutable, WriteFailureLeavesTheExecutableAlone) {
  testsupport::TempDir dir;
  const std::string exe = dir.file("zelk-agent");
  writeAll(exe, kOld);
  std::filesystem::create_directories(dir.file(".zelk-agent.new/x"));
  SwapErrors r = replaceExecutable(exe, kNew, passingStart());
  ASSERT_TRUE(r.swap);
  EXPECT_NE(r.swap->text().find(".zelk-agent.new"), std::string::npos);
  EXPECT_EQ(readAll(exe), kOld);
}

// A write that stops midway (a full disk; here the file size limit) leaves
// no half-written build behind to keep the disk full.
TEST(ReplaceExecutable, WriteFailureMidwayRemovesThePartialBuild) {
  testsupport::TempDir dir;
  const std::string exe = dir.file("zelk-agent");
  writeAll(exe, kOld);
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  auto* oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  small.rlim_cur = 8192;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  SwapErrors r = replaceExecutable(exe, kNew, passingStart());
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, oldHandler);
  ASSERT_TRUE(r.swap);
  EXPECT_EQ(r.swap->text(), "write " + dir.file(".zelk-agent.new") + ": file too large");
  EXPECT_EQ(readAll(exe), kOld);
  EXPECT_FALSE(std::filesystem::exists(dir.file(".zelk-agent.new")));
}

// The new build keeps the permission bits of the one it replaces, whatever
// the umask (a service's UMask=0077 must not lock the operator out of
// `check`); the owner can always run it, and set-id bits are dropped.
TEST(ReplaceExecutable, NewBuildKeepsThePreviousModeBits) {
  const struct {
    unsigned before;
    unsigned umask;
    unsigned after;
  } cases[] = {
      {0755, 077, 0755},  {0755, 022, 0755},  {0750, 077, 0750}, {0700, 0, 0700},
      {0775, 022, 0775},  {0555, 077, 0555},  {0711, 077, 0711}, {0440, 077, 0540},
      {04755, 077, 0755}, {02750, 022, 0750},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{:04o} under umask {:03o}", c.before, c.umask));
    testsupport::TempDir dir;
    const std::string exe = dir.file("zelk-agent");
    writeAll(exe, kOld);
    ASSERT_EQ(::chmod(exe.c_str(), c.before), 0);
    const mode_t saved = ::umask(c.umask);
    SwapErrors r = replaceExecutable(exe, kNew, passingStart());
    ::umask(saved);
    ASSERT_FALSE(r.swap) << r.swap->text();
    EXPECT_EQ(readAll(exe), kNew);
    struct stat st {};
    ASSERT_EQ(::stat(exe.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.after);
  }
}

// Names the swap creates are created afresh: an entry that appears at the
// backup's name after it was cleared (so the hard link fails and the copy
// fallback runs) is never written through.
TEST(ReplaceExecutable, BackupCopyIsNeverWrittenThroughALink) {
  testsupport::TempDir dir;
  const std::string exe = dir.file("zelk-agent");
  const std::string victim = dir.file("private_key.pem");
  writeAll(exe, kOld);
  writeAll(victim, "the identity");
  SwapHooks hooks = passingStart();
  hooks.afterStep = [&](SwapStep s) -> base::Status {
    if (s == SwapStep::kOldCleared)
      std::filesystem::create_symlink(victim, dir.file(".zelk-agent.old"));
    return {};
  };
  SwapErrors r = replaceExecutable(exe, kNew, hooks);
  ASSERT_TRUE(r.swap);
  EXPECT_EQ(r.swap->text(), "open " + dir.file(".zelk-agent.old") + ": file exists");
  EXPECT_EQ(readAll(victim), "the identity");
  EXPECT_EQ(readAll(exe), kOld);
}

TEST(CheckNewExecutableStarts, NeedsExitZeroAndTheRootUsage) {
  testsupport::TempDir dir;
  auto script = [&](const std::string& name, const std::string& body) {
    const std::string path = dir.file(name);
    writeAll(path, "#!/bin/sh\n" + body + "\n");
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    return path;
  };
  const std::string usage = "echo 'Usage:'; echo '  zelk_agent [command]'";
  EXPECT_TRUE(checkNewExecutableStarts(script("good", usage)));
  const std::pair<std::string, std::string> failures[] = {
      {script("fails", usage + "; exit 3"), "exit status 3"},
      {script("silent", "echo 'zelk_agent [command]'"), "no usage text in its output"},
      {script("hangs", "exec sleep 20"), "killed after 300ms"},
  };
  for (const auto& [path, want] : failures) {
    auto st = checkNewExecutableStarts(path, std::chrono::milliseconds(300));
    ASSERT_FALSE(st) << path;
    EXPECT_EQ(st.error().text(), want);
  }
  writeAll(dir.file("garbage"),
           "\x7f"
           "ELF but not really");
  std::filesystem::permissions(dir.file("garbage"), std::filesystem::perms::owner_all);
  EXPECT_FALSE(checkNewExecutableStarts(dir.file("garbage")));
}

}  // namespace
}  // namespace update
