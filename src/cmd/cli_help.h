// Help screens of the command tree. Pure functions; thread-safe on a tree
// that is not being changed.
//
// The usage text of a command, its sections separated by blank lines and
// each present only when it has content:
//
//   Usage:
//     zelk_agent start [flags]          (a command with an action)
//     zelk_agent [command]              (a command with subcommands)
//
//   Available Commands:
//     check       Check the dependencies
//
//   Flags:
//     -h, --help   help for start
//
//   Global Flags:
//     -p, --key-path string   Path to store the ECDSA keys (default "/keys")
//
//   Use "zelk_agent [command] --help" for more information about a command.
//
// It ends with one line break.
#pragma once

#include <string>
#include <vector>

#include "cmd/cli_command.h"

namespace cmd::cli {

// The flag lines of one section, each ended by a line break: "  -%s, --%s"
// (or "      --%s" without a shorthand), " string" for a string flag, then
// the help text three spaces after the longest flag part of the section,
// then ` (default "...")` when the default is not empty.
std::string flagLines(const std::vector<const Flag*>& flags);

// "zelk_agent start [flags]": the path with the rest of the use text, and
// " [flags]" unless the use text already says so.
std::string useLine(const Command& command);

std::string usageText(const Command& command);

// The long text, or else the short text, and a blank line (nothing when the
// command has neither), then the usage text.
std::string helpText(const Command& command);

}  // namespace cmd::cli
