#include "cli/builtin.h"

#include <fmt/format.h>

#include "cli/complete.h"
#include "cli/execute.h"
#include "cli/help.h"
#include "cli/quote.h"

namespace cli {
namespace {

std::unique_ptr<Command> helpCommand(Command& root) {
  auto help = std::make_unique<Command>(
      "help [command]", "Help about any command", [&root](Invocation& inv) {
        const Found target = findCommand(root, inv.args);
        if (unknownCommandWord(target)) {
          // Reported, but not a command-line error: the status stays 0.
          inv.err << "Unknown help topic " << quoteWords(inv.args) << "\n" << usageText(root);
          inv.err.flush();
          return 0;
        }
        inv.out << helpText(*target.command);
        inv.out.flush();
        return 0;
      });
  help->setLongText(
      fmt::format("Help provides help for any command in the application.\n"
                  "Simply type {} help [path to command] for full details.",
                  root.name()));
  return help;
}

// How to load one shell's script.
std::string shellLongText(std::string_view shell, std::string_view root,
                          std::string_view executable) {
  // {0} is the root's name, {1} the name users type: fish loads a saved
  // script only for the command its file is named after.
  const char* load;
  const char* keep;
  if (shell == "bash") {
    load = "source <({0} completion bash)";
    keep =
        "save the script as /etc/bash_completion.d/{0}\n"
        "(with the bash-completion package installed).";
  } else if (shell == "zsh") {
    load = "source <({0} completion zsh)";
    keep =
        "save the script as \"_{0}\" in a folder of $fpath,\n"
        "with compinit enabled in ~/.zshrc.";
  } else if (shell == "fish") {
    load = "{0} completion fish | source";
    keep = "save the script as ~/.config/fish/completions/{1}.fish.";
  } else {
    load = "{0} completion powershell | Out-String | Invoke-Expression";
    keep =
        "add the line above to your PowerShell profile\n"
        "($PROFILE).";
  }
  return fmt::format(
      "Generate the autocompletion script for {0} in {1}: it completes the\n"
      "commands and flags of {0} by asking {0} itself.\n\n"
      "To load completions in the current shell:\n\n"
      "\t{2}\n\n"
      "To load them in every new shell,\n"
      "{3}\n",
      root, shell, fmt::format(fmt::runtime(load), root),
      fmt::format(fmt::runtime(keep), root, executable.empty() ? root : executable));
}

std::unique_ptr<Command> completionCommand(Command& root) {
  auto completion = std::make_unique<Command>(
      "completion", "Generate the autocompletion script for the specified shell");
  completion->setLongText(
      fmt::format("Generate the autocompletion script for {} for the specified shell.\n"
                  "The help of each shell's command tells how to load the script.",
                  root.name()));
  for (const char* shell : {"bash", "zsh", "fish", "powershell"}) {
    auto sub = std::make_unique<Command>(
        shell, fmt::format("Generate the autocompletion script for {}", shell),
        [&root, shell](Invocation& inv) {
          inv.out << completionScript(shell, root.name(),
                                      !inv.command.flagIsTrue("no-descriptions"),
                                      root.executableName());
          inv.out.flush();
          return 0;
        });
    sub->setLongText(shellLongText(shell, root.name(), root.executableName()));
    sub->addBoolFlag("no-descriptions", 0, "disable completion descriptions");
    completion->add(std::move(sub));
  }
  return completion;
}

std::unique_ptr<Command> hiddenCompleteCommand(Command& root, const char* name, bool descriptions) {
  auto c = std::make_unique<Command>(
      fmt::format("{} [words]", name), "Completions for the word under the cursor",
      [&root, descriptions](Invocation& inv) {
        inv.out << formatCompletion(completeWords(root, inv.args), descriptions);
        inv.out.flush();
        return 0;
      });
  c->setHidden(true);
  c->disableFlagParsing();
  return c;
}

}  // namespace

void addBuiltinCommands(Command& root) {
  root.add(helpCommand(root));
  root.add(completionCommand(root));
  root.add(hiddenCompleteCommand(root, kCompleteCommand, true));
  root.add(hiddenCompleteCommand(root, kCompleteNoDescCommand, false));
}

}  // namespace cli
