/*
 * Helpers for a started developer tool: loopback addresses and an HTTP client built from the port
 * read at startup, a SIGTERM stop that checks for exit status 0, and a launcher that takes that
 * port from the tool's first output line.
 */
#include "tests/support/dev_tools.h"

#include <chrono>
#include <csignal>
#include <regex>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace testsupport {

std::string DevTool::url() const { return fmt::format("http://127.0.0.1:{}", port); }
std::string DevTool::hostPort() const { return fmt::format("127.0.0.1:{}", port); }

httplib::Client DevTool::client() const {
  httplib::Client c("127.0.0.1", port);
  c.set_url_encode(false);
  return c;
}

std::string DevTool::stop() {
  process->signal(SIGTERM);
  EXPECT_EQ(process->wait(std::chrono::seconds(10)), 0);
  return process->out();
}

DevTool startDevTool(const std::string& exe, std::vector<std::string> args) {
  DevTool t;
  t.process = std::make_unique<AgentProcess>(AgentLaunch{exe, std::move(args)});
  // Without a full first line within ten seconds the tool comes back with port still 0, and a
  // first line in any other form leaves it 0 as well.
  if (!t.process->waitStdout("\n", std::chrono::seconds(10))) return t;
  const std::string out = t.process->out();
  static const std::regex kFirstLine(
      R"(^(model stand-in: )?listening on http://127\.0\.0\.1:(\d+)$)");
  std::smatch m;
  const std::string first = out.substr(0, out.find('\n'));
  if (std::regex_match(first, m, kFirstLine)) t.port = std::stoi(m[2]);
  return t;
}

}  // namespace testsupport
