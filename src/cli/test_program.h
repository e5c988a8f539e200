// A made-up program on the framework, for the framework's own tests: a kiln
// controller with a command group, persistent and local flags, a boolean
// flag, a folder flag and defaults. Header only; tests include it.
//
//   kiln [-c FILE] [-w DIR] [-v] <command>
//     fire [piece...]   -t/--temp (default "1200"), --glaze, -n/--dry-run
//     schedule          (no action)
//       add <when>      -r/--repeat (default "never")
//       list
//     status
//     vent              (hidden)
//     help, completion  (the built-in commands)
//
// Every action records one line (see `calls`) and returns `status`.
#pragma once

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "cli/builtin.h"
#include "cli/command.h"
#include "cli/execute.h"

namespace cli::testkit {

struct Kiln {
  std::string config = "/etc/kiln.conf";
  std::string workdir;
  std::string temp = "1200";
  std::string glaze;
  std::string repeat = "never";
  int status = 0;
  // "<path> [<words>]", then " name=value" for each flag the command sees
  // whose value is not its default, by name.
  std::vector<std::string> calls;
  std::ostringstream out, err;

  Command root{"kiln", "Run a pottery kiln"};
  Command* fire = nullptr;
  Command* schedule = nullptr;
  Command* add = nullptr;

  Kiln() {
    root.setLongText("kiln fires pottery by a schedule\nand tells how the firing goes.");
    root.addPersistentStringFlag("config", 'c', "config file", &config);
    root.addPersistentStringFlag("workdir", 'w', "work folder", &workdir, ValueHint::kFolder);
    root.addBoolFlag("verbose", 'v', "say more").persistent = true;

    fire = &root.add(std::make_unique<Command>("fire [piece...]", "Fire the pieces", record()));
    fire->addStringFlag("temp", 't', "peak temperature", &temp);
    fire->addStringFlag("glaze", 0, "glaze to use", &glaze);
    fire->addBoolFlag("dry-run", 'n', "show the plan only");

    schedule = &root.add(std::make_unique<Command>("schedule", "Manage firing schedules"));
    add = &schedule->add(std::make_unique<Command>("add <when>", "Add a firing", record()));
    add->addStringFlag("repeat", 'r', "how often", &repeat);
    schedule->add(std::make_unique<Command>("list", "List the firings", record()));

    root.add(std::make_unique<Command>("status", "Show the kiln's state", record()));
    root.add(std::make_unique<Command>("vent", "Open the vent", record())).setHidden(true);
    addBuiltinCommands(root);
  }
  Kiln(const Kiln&) = delete;
  Kiln& operator=(const Kiln&) = delete;

  int run(const std::vector<std::string>& args) { return execute(root, args, out, err); }

 private:
  Action record() {
    return [this](Invocation& inv) {
      std::string line = inv.command.path() + " [";
      for (size_t i = 0; i < inv.args.size(); ++i) line += (i > 0 ? " " : "") + inv.args[i];
      line += "]";
      for (const Flag* f : inv.command.allFlags()) {
        const std::string initial = f->isBool ? "false" : f->defaultValue;
        if (f->value() != initial) line += " " + f->name + "=" + f->value();
      }
      calls.push_back(line);
      return status;
    };
  }
};

}  // namespace cli::testkit
