#include "platform/process.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "tests/support/files.h"

namespace platform {
namespace {

TEST(RunProcess, CapturesOutputAndExitStatus) {
  auto r = runProcess({"sh", "-c", "printf 'a b\\n'; exit 3"}, {.captureStdout = true});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->output, "a b\n");
  EXPECT_EQ(r->exitCode, 3);
  EXPECT_FALSE(r->ok());
  EXPECT_EQ(r->statusText(), "exit status 3");
}

TEST(RunProcess, MissingProgramIsAnError) {
  auto r = runProcess({"zelk-no-such-program"});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "exec: \"zelk-no-such-program\": executable file not found in $PATH");
  EXPECT_EQ(r.error().kind(), base::ErrorKind::kNotFound);
}

TEST(RunProcess, TimeoutKillsTheChild) {
  auto r = runProcess({"sh", "-c", "sleep 30"},
                      {.captureStdout = true, .timeout = std::chrono::milliseconds(200)});
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->timedOut);
  EXPECT_TRUE(r->signaled);
  EXPECT_EQ(r->statusText(), "signal: killed");
}

TEST(LookPath, NamesWithASlashAreTakenAsPaths) {
  EXPECT_EQ(lookPath("/bin/sh").value(), "/bin/sh");
  EXPECT_FALSE(lookPath("/nonexistent/sh"));
  EXPECT_FALSE(lookPath("./zelk-not-here"));
  EXPECT_TRUE(lookPath("sh").value().ends_with("/sh"));
}

// An empty element of the search list is not the working folder: a program
// there is found only through an explicit ".".
TEST(LookPath, EmptyElementsAreSkipped) {
  namespace fs = std::filesystem;
  testsupport::TempDir tmp;
  const std::string dir = tmp.path();
  const std::string bin = dir + "/bin";
  const std::string work = dir + "/work";
  fs::create_directories(bin);
  fs::create_directories(work);
  for (const std::string& folder : {bin, work}) {
    std::ofstream(folder + "/zelk-tool") << "#!/bin/sh\n";
    fs::permissions(folder + "/zelk-tool", fs::perms::owner_all);
  }
  const fs::path old = fs::current_path();
  fs::current_path(work);

  struct Case {
    std::string path;
    std::string want;  // "" for not found
  };
  const Case cases[] = {
      {"", ""},
      {":", ""},
      {"::", ""},
      {":/nonexistent", ""},
      {"/nonexistent:", ""},
      {"/nonexistent::/nonexistent", ""},
      {":" + bin, bin + "/zelk-tool"},
      {bin + ":", bin + "/zelk-tool"},
      {".", "./zelk-tool"},
      {"/nonexistent:.:" + bin, "./zelk-tool"},
  };
  for (const Case& c : cases) {
    auto got = lookPathIn("zelk-tool", c.path);
    if (c.want.empty()) {
      ASSERT_FALSE(got) << "PATH='" << c.path << "' found " << *got;
      EXPECT_EQ(got.error().text(), "exec: \"zelk-tool\": executable file not found in $PATH");
    } else {
      ASSERT_TRUE(got) << "PATH='" << c.path << "': " << got.error().text();
      EXPECT_EQ(*got, c.want) << "PATH='" << c.path << "'";
    }
  }
  fs::current_path(old);
}

}  // namespace
}  // namespace platform

namespace platform {
namespace {

// Whether `pid` has ended: gone, or a zombie waiting for whoever adopted it.
bool ended(const std::string& pid) {
  std::ifstream stat("/proc/" + pid + "/stat");
  std::string text;
  if (!std::getline(stat, text)) return true;
  const size_t paren = text.rfind(')');
  return paren == std::string::npos || text.compare(paren, 4, ") Z ") == 0 ||
         text.compare(paren, 4, ") X ") == 0;
}

// A child that the kill at the time-out does not end (here: it left the
// process group the kill goes to; in the field: nvidia-smi stuck in a
// broken driver) holds the caller only for the grace period. It is then
// reported killed, and reaped in the background once it does end.
TEST(RunProcess, AChildThatOutlivesItsKillIsLeftToAReaper) {
  if (!lookPath("perl")) GTEST_SKIP() << "perl not installed";
  // Joins the test's own process group, then names itself and waits.
  const std::string script =
      "setpgrp(0, getpgrp(getppid())) or die; $| = 1; print \"$$\\n\"; sleep 30";
  auto r = runProcess({"perl", "-e", script}, {.captureStdout = true,
                                               .timeout = std::chrono::milliseconds(1000),
                                               .killGrace = std::chrono::milliseconds(300)});
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->timedOut);
  EXPECT_EQ(r->statusText(), "signal: killed");
  std::string pid = r->output;
  while (!pid.empty() && pid.back() == '\n') pid.pop_back();
  ASSERT_FALSE(pid.empty()) << "the child did not name itself in time";
  ASSERT_EQ(pid.find_first_not_of("0123456789"), std::string::npos) << pid;
  EXPECT_FALSE(ended(pid)) << "the child ended after all; nothing was left to the reaper";
  // Once it ends, the reaper collects it: no zombie stays behind.
  ::kill(std::stoi(pid), SIGKILL);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::filesystem::exists("/proc/" + pid) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_FALSE(std::filesystem::exists("/proc/" + pid)) << "child " << pid << " was not reaped";
}

TEST(RunProcess, TimeoutEndsTheWholePipeline) {
  // The shell starts a grandchild that would outlive it by far, names it on
  // standard output and waits. The kill at the time-out must reach both.
  auto r = runProcess({"sh", "-c", "sleep 60 >/dev/null & echo $!; wait"},
                      {.captureStdout = true, .timeout = std::chrono::milliseconds(1000)});
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->timedOut);
  std::string pid = r->output;
  while (!pid.empty() && pid.back() == '\n') pid.pop_back();
  ASSERT_FALSE(pid.empty()) << "the shell did not name its child in time";
  ASSERT_EQ(pid.find_first_not_of("0123456789"), std::string::npos) << pid;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!ended(pid) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(ended(pid)) << "grandchild " << pid << " still runs";
}

}  // namespace
}  // namespace platform
