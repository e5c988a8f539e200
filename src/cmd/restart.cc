#include "cmd/restart.h"

#include <fmt/format.h>

#include "platform/executable.h"
#include "platform/process.h"

namespace cmd {
namespace {

void printLine(std::FILE* out, const std::string& line) {
  fmt::print(out, "{}\n", line);
  // The process image may be gone a moment later.
  std::fflush(out);
}

}  // namespace

void restartWith(const RestartDeps& deps) {
  printLine(deps.out, "Update agent, restarting...");
  if (deps.args.empty() || deps.args[0].empty()) {
    printLine(deps.out, "Error finding executable: the process has no program name to run");
    return;
  }
  auto path = deps.lookPath(deps.args[0]);
  if (!path) {
    printLine(deps.out, "Error finding executable: " + path.error().text());
    return;
  }
  const base::Error err = deps.exec(*path, deps.args);
  printLine(deps.out, "Error restarting process: " + err.text());
}

void restart() {
  RestartDeps deps;
  deps.args = platform::processArgs();
  deps.lookPath = platform::lookPath;
  deps.exec = platform::execReplace;
  restartWith(deps);
}

}  // namespace cmd
