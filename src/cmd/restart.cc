#include "cmd/restart.h"

#include "platform/executable.h"
#include "platform/process.h"
#include "platform/signals.h"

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
  // A stop taken already ends the process: no new image then. Otherwise a
  // stop signal from here to the exec stays pending, and the new image
  // takes it once its start-up ends.
  if (!platform::beginImageReplacement()) return;
  RestartDeps deps;
  deps.args = platform::processArgs();
  deps.lookPath = platform::lookPath;
  deps.exec = platform::execReplace;
  restartWith(deps, out);
  platform::endImageReplacement();
}

}  // namespace cmd
