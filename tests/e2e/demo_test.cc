// `make demo` end to end: tools/demo.sh run against the built programs with
// a short flow time. It must end with status 0 after tasks went through the
// agent and came back with non-zero scores, and leave no process behind.
#include <regex>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tests/support/run_agent.h"

namespace {

bool running(const std::string& pid) {
  return testsupport::runAgent({"-c", "kill -0 " + pid}, {.exe = "/bin/sh"}).status == 0;
}

TEST(DemoE2E, TasksFlowAndComeBackScored) {
  testsupport::TempDir tmp;  // the demo's own temporary folder goes in here
  auto r = testsupport::runAgent(
      {ZELK_SOURCE_DIR "/tools/demo.sh", ZELK_BINARY_DIR},
      {.set = {{"DEMO_SECONDS", "20"}, {"DEMO_STANDIN", "1"}, {"TMPDIR", tmp.path()}},
       .exe = "/bin/bash",
       .timeout = std::chrono::seconds(120)});
  ASSERT_FALSE(r.timedOut) << r.out << r.err;
  EXPECT_EQ(r.status, 0) << r.out << r.err;

  // The agent really ran tasks: scored pushes reached the manager, and the
  // table's summary counts them.
  std::smatch m;
  EXPECT_TRUE(std::regex_search(
      r.out, m, std::regex(R"(push +agent=\S+ task=\S+ status=finished score=([1-9][0-9]*))")))
      << r.out;
  ASSERT_TRUE(std::regex_search(
      r.out, m, std::regex(R"(summary: handed-out=(\d+) results=(\d+) non-zero-scores=(\d+))")))
      << r.out;
  EXPECT_GT(std::stoi(m[3]), 0);
  EXPECT_NE(r.out.find("Register successfully!"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Push task result successfully!"), std::string::npos) << r.out;

  // Everything it started is gone (it names each process it starts), and
  // so is its temporary folder.
  const std::regex pidLine(R"(\((manager|stand-in|agent) pid (\d+)\))");
  int started = 0;
  for (auto it = std::sregex_iterator(r.out.begin(), r.out.end(), pidLine);
       it != std::sregex_iterator(); ++it) {
    ++started;
    EXPECT_FALSE(running((*it)[2])) << (*it)[0];
  }
  EXPECT_EQ(started, 3) << r.out;
  EXPECT_EQ(
      testsupport::runAgent({"-c", fmt::format("ls -A '{}'", tmp.path())}, {.exe = "/bin/sh"}).out,
      "");
}

}  // namespace
