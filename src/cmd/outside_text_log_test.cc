// Text from the manager or the update server in the agent's log: one entry
// stays one line, escapes never reach the terminal, and a huge body is cut.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cmd/start.h"
#include "cmd/test_util.h"
#include "cmd/updater.h"

namespace cmd {
namespace {

using namespace std::chrono_literals;

// Runs one task-loop round whose push fails with error and returns the third log line, the push
// failure. Any other line count comes back as a message, so the comparison fails visibly.
std::string pushFailureLog(const std::string& error) {
  const TaskLoopSteps steps{
      .pull = [] { return base::Result<task::Task>(task::Task{.ID = "t"}); },
      .run = [](task::Task&) {},
      .push = [&](const task::Task&) { return base::Status(base::fail(error)); },
      .pause = [](std::chrono::milliseconds) {},
  };
  testing::internal::CaptureStderr();
  taskLoopOnce(steps);
  const auto log = logMessages(testing::internal::GetCapturedStderr());
  return log.size() == 3 ? log[2] : "unexpected log: " + std::to_string(log.size()) + " lines";
}

std::string updateFailureLog(const std::string& error) {
  JumpClock clock;
  int runs = 0;
  testing::internal::CaptureStderr();
  runUpdateLoop(
      1h, [&]() -> base::Status { return base::fail(error); }, [&] { return ++runs < 1; }, clock);
  const auto log = logMessages(testing::internal::GetCapturedStderr());
  return log.size() == 1 ? log[0] : "unexpected log: " + std::to_string(log.size()) + " lines";
}

TEST(OutsideTextInTheLog, ForgedEntriesAndEscapesAreShownAsText) {
  // The forged text holds line breaks and control characters. In the log each one appears as its
  // backslash escape, so the entry stays one line.
  const std::string forged =
      "denied\n2030/01/01 00:00:00 Push task result successfully!\r\x1b[2J\x1b]0;x\x07";
  const std::string shown =
      "denied\\n2030/01/01 00:00:00 Push task result successfully!\\r\\x1b[2J\\x1b]0;x\\x07";
  EXPECT_EQ(pushFailureLog("resonse not 200, message is " + forged),
            "Push result fail:  resonse not 200, message is " + shown);
  EXPECT_EQ(updateFailureLog("bad http status from http://u/x.json: 404 " + forged),
            "Fail to update: bad http status from http://u/x.json: 404 " + shown);
  // Ordinary text comes through as it was.
  EXPECT_EQ(pushFailureLog("resonse not 200, message is {\"code\":500,\"msg\":\"busy\"}"),
            "Push result fail:  resonse not 200, message is {\"code\":500,\"msg\":\"busy\"}");
}

TEST(OutsideTextInTheLog, AHugeBodyIsCutWithAMarker) {
  const std::string prefix = "resonse not 200, message is ";
  const std::string body(100000, 'x');
  // The prefix is 28 bytes, so 996 x's are kept, reaching the 1024-byte limit. The marker reports
  // the 100028 − 1024 = 99004 bytes cut.
  const std::string line = pushFailureLog(prefix + body);
  const size_t total = prefix.size() + body.size();
  EXPECT_EQ(line, "Push result fail:  " + prefix + std::string(1024 - prefix.size(), 'x') +
                      "... [" + std::to_string(total - 1024) + " bytes cut]");
}

}  // namespace
}  // namespace cmd
