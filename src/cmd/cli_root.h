// The program's own command table: the root command "zelk_agent" with its
// persistent flags bound to the settings, the commands register, check and
// start, and the built-in help and completion commands.
#pragma once

#include <functional>
#include <memory>

#include "cli/command.h"
#include "cmd/settings.h"

namespace cmd {

// The actions that the commands run; each returns the exit status. Tests
// put their own in place of the real ones.
struct RootActions {
  std::function<int(const Settings&)> registerAction;
  std::function<int(const Settings&)> checkAction;
  std::function<int(const Settings&)> startAction;
};

// The real actions of register, check and start, writing to standard output.
RootActions defaultRootActions();

// Builds the command tree. The flags --key-path/-p, --mgr-endpoint/-e and
// --reward-address/-r write into `settings`, whose values on entry are the
// defaults shown in help; `settings` must outlive the tree, and the actions
// read it when they run, after all flags are in. Call on the main thread.
std::unique_ptr<cli::Command> buildRootCommand(Settings& settings, const RootActions& actions);

}  // namespace cmd
