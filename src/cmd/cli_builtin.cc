#include "cmd/cli_builtin.h"

#include <fmt/format.h>

#include "cmd/cli_complete.h"
#include "cmd/cli_execute.h"
#include "cmd/cli_help.h"
#include "cmd/cli_quote.h"

namespace cmd::cli {
namespace {

std::unique_ptr<Command> helpCommand(Command& root) {
  auto help = std::make_unique<Command>(
      "help [command]", "Help about any command", [&root](Invocation& inv) {
        const Found target = findCommand(root, inv.args);
        if (unknownCommandWord(target)) {
          // Not an error: the topic list is what the user asked for.
          inv.err << "Unknown help topic " << quoteWords(inv.args) << "\n" << usageText(root);
          inv.err.flush();
          return 0;
        }
        inv.out << helpText(*target.command);
        inv.out.flush();
        return 0;
      });
  help->setLongText(fmt::format(
      "Help provides help for any command in the application.\n"
      "Simply type {} help [path to command] for full details.",
      root.name()));
  return help;
}

std::string shellLongText(std::string_view shell, std::string_view root) {
  std::string load;
  std::string save;
  if (shell == "bash") {
    load = fmt::format("source <({} completion bash)", root);
    save = fmt::format("save it in a file that bash reads at start-up, such as\n"
                       "/etc/bash_completion.d/{} (with the bash-completion package).",
                       root);
  } else if (shell == "zsh") {
    load = fmt::format("source <({} completion zsh)", root);
    save = fmt::format("save it as \"_{}\" in a folder of $fpath, with compinit enabled\n"
                       "in ~/.zshrc.",
                       root);
  } else if (shell == "fish") {
    load = fmt::format("{} completion fish | source", root);
    save = fmt::format("save it as ~/.config/fish/completions/{}.fish.", root);
  } else {
    load = fmt::format("{} completion powershell | Out-String | Invoke-Expression", root);
    save = "add the line above to your PowerShell profile ($PROFILE).";
  }
  return fmt::format(
      "Generate the autocompletion script for the {0} shell: it completes the commands\n"
      "and flags of {1} by asking {1} itself.\n\n"
      "To load completions in the current shell:\n\n"
      "\t{2}\n\n"
      "To load them in every new shell, {3}\n",
      shell, root, load, save);
}

std::unique_ptr<Command> completionCommand(Command& root) {
  auto completion = std::make_unique<Command>(
      "completion", "Generate the autocompletion script for the specified shell");
  completion->setLongText(fmt::format(
      "Generate the autocompletion script for {} for the specified shell.\n"
      "The help of each shell's command tells how to load the script.",
      root.name()));
  for (const char* shell : {"bash", "zsh", "fish", "powershell"}) {
    auto sub = std::make_unique<Command>(
        shell, fmt::format("Generate the autocompletion script for {}", shell),
        [&root, shell](Invocation& inv) {
          inv.out << completionScript(shell, root.name(),
                                      !inv.command.flagIsTrue("no-descriptions"));
          inv.out.flush();
          return 0;
        });
    sub->setLongText(shellLongText(shell, root.name()));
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

}  // namespace cmd::cli
