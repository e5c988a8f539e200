#include "cmd/restart.h"

#include "platform/executable.h"
#include "platform/process.h"

namespace cmd {

void restartWith(const RestartDeps& deps, base::Output& out) {
  out.line("Update agent, restarting...");
  if (deps.args.empty() || deps.args[0].empty()) {
    out.line("Error finding executable: the process has no program name to run");
    return;
  }
  auto path = deps.lookPath(deps.args[0]);
  if (!path) {
    out.line("Error finding executable: " + path.error().text());
    return;
  }
  const base::Error err = deps.exec(*path, deps.args);
  out.line("Error restarting process: " + err.text());
}

void restart(base::Output& out) {
  RestartDeps deps;
  deps.args = platform::processArgs();
  deps.lookPath = platform::lookPath;
  deps.exec = platform::execReplace;
  restartWith(deps, out);
}

}  // namespace cmd
