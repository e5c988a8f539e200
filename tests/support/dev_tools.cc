#include "tests/support/dev_tools.h"

#include <chrono>
#include <regex>

#include <fmt/format.h>

namespace testsupport {

std::string DevTool::url() const { return fmt::format("http://127.0.0.1:{}", port); }
std::string DevTool::hostPort() const { return fmt::format("127.0.0.1:{}", port); }

DevTool startDevTool(const std::string& exe, std::vector<std::string> args) {
  args.insert(args.begin(), {"--listen", "127.0.0.1:0"});
  DevTool t;
  t.process = std::make_unique<AgentProcess>(AgentLaunch{exe, std::move(args)});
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
