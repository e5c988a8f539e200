#include "cmd/updater.h"

#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <stdexcept>
#include <vector>

#include "base/build_config.h"
#include "cmd/restart.h"
#include "cmd/test_util.h"

namespace cmd {
namespace {

using namespace std::chrono_literals;

TEST(Updater, FilledFromTheBuildSettings) {
  const update::UpdateSettings& u = updater();
  EXPECT_EQ(u.CurrentVersion, buildcfg::kVersion);
  EXPECT_EQ(u.ApiURL, buildcfg::kApiUrl);
  EXPECT_EQ(u.BinURL, buildcfg::kBinUrl);
  EXPECT_EQ(u.DiffURL, buildcfg::kDiffUrl);
  EXPECT_EQ(u.CmdName, "zelk-agent");
  EXPECT_EQ(u.Dir, "update/");
  EXPECT_TRUE(u.ForceCheck);
  EXPECT_EQ(u.CheckTime, 0);
  EXPECT_EQ(u.RandomizeTime, 0);
  EXPECT_FALSE(u.Requester);
  EXPECT_TRUE(u.OnSuccessfulUpdate);
}

TEST(UpdateLoop, FirstRunAfterOnePeriodAndFailuresLogged) {
  JumpClock clock;
  std::vector<long> runs;
  ::testing::internal::CaptureStderr();
  runUpdateLoop(
      3600s,
      [&]() -> base::Status {
        runs.push_back(clock.at());
        if (runs.size() == 2) {
          clock.advance(2 * 3600s + 60s);  // a run longer than two periods
          return base::fail("bad http status from u: 404 Not Found");
        }
        return {};
      },
      [&] { return runs.size() < 4; }, clock);
  const std::string log = ::testing::internal::GetCapturedStderr();
  // The long second run leaves one pending tick, run at once; the rest drop.
  EXPECT_EQ(runs, (std::vector<long>{3600000, 7200000, 14460000, 18000000}));
  EXPECT_EQ(log.substr(20), "Fail to update: bad http status from u: 404 Not Found\n");
}

TEST(UpdateLoop, AnExceptionFailsOneRunAndTheLoopGoesOn) {
  JumpClock clock;
  // What each run does, in turn.
  const std::vector<std::function<base::Status()>> plan = {
      []() -> base::Status { throw std::bad_alloc(); },
      []() -> base::Status { throw std::runtime_error("read executable: boom"); },
      []() -> base::Status { throw 42; },
      []() -> base::Status { return {}; },
  };
  size_t runs = 0;
  ::testing::internal::CaptureStderr();
  runUpdateLoop(
      3600s, [&] { return plan.at(runs++)(); }, [&] { return runs < plan.size(); }, clock);
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(runs, plan.size());
  std::vector<std::string> lines;
  for (size_t pos = 0, end; (end = log.find('\n', pos)) != std::string::npos; pos = end + 1) {
    lines.push_back(log.substr(pos + 20, end - pos - 20));
  }
  EXPECT_EQ(lines, (std::vector<std::string>{"Fail to update: std::bad_alloc",
                                             "Fail to update: read executable: boom",
                                             "Fail to update: unknown exception"}));
}

TEST(Restart, PrintsAndReportsFailures) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    bool found;
    std::string output;
  };
  const Case cases[] = {
      {"not found",
       {"zelk-agent", "start"},
       false,
       "Update agent, restarting...\nError finding executable: exec: \"zelk-agent\": "
       "executable file not found in $PATH\n"},
      {"exec fails",
       {"./zelk-agent", "start", "-p", "/k"},
       true,
       "Update agent, restarting...\nError restarting process: exec format error\n"},
      {"no program name",
       {},
       true,
       "Update agent, restarting...\nError finding executable: the process has no program name "
       "to run\n"},
  };
  for (const auto& c : cases) {
    base::StringOutput out;
    std::vector<std::string> execArgs;
    std::string execPath;
    RestartDeps deps;
    deps.args = c.args;
    deps.lookPath = [&](const std::string& name) -> base::Result<std::string> {
      if (!c.found) {
        return base::fail("exec: \"" + name + "\": executable file not found in $PATH");
      }
      return "/opt/agent/" + name.substr(name.rfind('/') + 1);
    };
    deps.exec = [&](const std::string& path, const std::vector<std::string>& args) {
      execPath = path;
      execArgs = args;
      return base::Error("exec format error");
    };
    restartWith(deps, out);
    EXPECT_EQ(out.text(), c.output) << c.name;
    if (c.name == std::string("exec fails")) {
      EXPECT_EQ(execPath, "/opt/agent/zelk-agent");
      EXPECT_EQ(execArgs, c.args);  // argv[0] passed on exactly as received
    }
  }
}

}  // namespace
}  // namespace cmd
