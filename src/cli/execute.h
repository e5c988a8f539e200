// Running a command line against the command tree: find the command, take
// out its flags, then show help or run its action. Thread-compatible: one
// call at a time on a tree.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "cli/command.h"
#include "cli/parse.h"

namespace cli {

// Runs `args` (the process's arguments without the program's name) and
// returns the exit status.
//
// - A command without an action, or -h/--help (on any command): its help on
//   `out`; status 0.
// - A word that names no subcommand of a command that has subcommands and
//   no action: on `err` "Error: unknown command %q for %q" with the
//   suggestion paragraph, then "Run '<path> --help' for usage."; status 1.
// - A flag error (see scanArgs): on `err` "Error: <message>", the command's
//   usage text and a blank line; status 1.
// In both error cases the message is then written once more, as one line, on
// `out`.
// - Otherwise the action's own return value.
int execute(Command& root, const std::vector<std::string>& args, std::ostream& out,
            std::ostream& err);

// The word that `found` stopped at although it should have named a
// subcommand: found.command has subcommands but no action, and a command word
// is left in found.rest. Empty otherwise.
std::optional<std::string> unknownCommandWord(const Found& found);

}  // namespace cli
