// Help screens of the command tree. Pure functions; thread-safe on a tree
// that is not being changed.
//
// The usage text of a command, its sections separated by blank lines and
// each present only when it has content:
//
//   Usage:
//     prog run [flags]                (a command with an action)
//     prog [command]                  (a command with subcommands)
//
//   Available Commands:
//     run         Run the job
//
//   Flags:
//     -h, --help   help for run
//
//   Global Flags:
//     -c, --config string   config file (default "/etc/prog")
//
//   Use "prog [command] --help" for more information about a command.
//
// It ends with one line break.
#pragma once

#include <string>
#include <vector>

#include "cli/command.h"

namespace cli {

// The flag lines of one section, each ended by a line break: "  -%s, --%s"
// (or "      --%s" without a shorthand), " string" for a string flag, then
// the help text three spaces after the longest flag part of the section,
// then ` (default "...")` when the default is not empty.
std::string flagLines(const std::vector<const Flag*>& flags);

// "prog run [flags]": the path with the rest of the use text, and
// " [flags]" unless the use text already says so.
std::string useLine(const Command& command);

std::string usageText(const Command& command);

// The long text, or else the short text, and a blank line (nothing when the
// command has neither), then the usage text.
std::string helpText(const Command& command);

}  // namespace cli
