#include "cmd/cli_root.h"

#include "cli/builtin.h"
#include "cmd/actions.h"

namespace cmd {
namespace {

// The program's commands, in the order they are added; help lists them by
// name.
struct CommandEntry {
  const char* use;
  const char* shortText;
  std::function<int(const Settings&)> RootActions::*action;
};

const CommandEntry kCommands[] = {
    {"register", "Register zelk agent", &RootActions::registerAction},
    {"check", "Check the dependencies", &RootActions::checkAction},
    {"start", "Start zelk agent", &RootActions::startAction},
};

}  // namespace

RootActions defaultRootActions() {
  // The program's lines go to standard output.
  const auto toStdout = [](int (*action)(const Settings&, base::Output&)) {
    return [action](const Settings& settings) { return action(settings, base::stdoutOutput()); };
  };
  return {toStdout(registerAction), toStdout(checkAction), toStdout(startAction)};
}

std::unique_ptr<cli::Command> buildRootCommand(Settings& settings, const RootActions& actions) {
  auto root = std::make_unique<cli::Command>(kRootName, "");
  root->setExecutableName(kExecutableName);
  root->addPersistentStringFlag("key-path", 'p', "Path to store the ECDSA keys", &settings.keyPath,
                                cli::ValueHint::kFolder);
  root->addPersistentStringFlag("mgr-endpoint", 'e', "management platform endpoint",
                                &settings.mgrEndpoint);
  root->addPersistentStringFlag("reward-address", 'r', "reward address", &settings.rewardAddress);
  for (const CommandEntry& entry : kCommands) {
    auto command = std::make_unique<cli::Command>(
        entry.use, entry.shortText,
        [&settings, action = actions.*entry.action](cli::Invocation& inv) {
          // Whatever the parser wrote goes out before the action's own lines.
          inv.out.flush();
          return action ? action(settings) : 0;
        });
    root->add(std::move(command));
  }
  cli::addBuiltinCommands(*root);
  return root;
}

}  // namespace cmd
