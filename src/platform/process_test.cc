#include "platform/process.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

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

}  // namespace
}  // namespace platform

namespace platform {
namespace {

TEST(RunProcess, TimeoutEndsTheWholePipeline) {
  char tmpl[] = "/tmp/zelk-proc-XXXXXX";
  const std::string dir = mkdtemp(tmpl);
  const std::string marker = dir + "/late";
  // The grandchild would write the marker after 1 s unless it is killed too.
  auto r = runProcess({"sh", "-c", "(sleep 1; touch " + marker + ") & sleep 30"},
                      {.captureStdout = true, .timeout = std::chrono::milliseconds(200)});
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->timedOut);
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_FALSE(std::filesystem::exists(marker));
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace platform
