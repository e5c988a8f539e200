// Reading the command line against the command tree: finding the command
// that the words name, and taking a command's flags out of its arguments.
//
// Flag forms: "--name value", "--name=value", "-n value", "-n=value",
// "-nvalue"; boolean flags take no separate value ("-h", "--help",
// "--help=false") and may be grouped ("-hp DIR"). A lone "--" ends the flags;
// "-" and "" are plain words. Pure functions; thread-safe on a tree that is
// not being changed.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "cli/command.h"

namespace cli {

struct FlagValue {
  Flag* flag = nullptr;
  std::string value;
};

struct Scan {
  std::vector<FlagValue> values;    // in command-line order
  std::vector<std::size_t> words;   // indices of the plain words before "--"
  std::optional<std::size_t> dash;  // index of the lone "--", if any
  Flag* pending = nullptr;          // lenient scans: a flag left waiting for its value
};

// Scans `args` with the flags that `command` sees.
// Strict: the first problem is an error whose text is what the user sees:
//   unknown flag: --foo
//   unknown shorthand flag: 'x' in -xyz
//   flag needs an argument: --config          (long form)
//   flag needs an argument: 'c' in -c         (short form)
//   bad flag syntax: ---x
//   invalid argument "maybe" for "-h, --help" flag: parsing "maybe": invalid syntax
// Lenient (strict = false): never fails; unknown flags are skipped without
// taking a value, and a value-taking flag at the very end is left in
// `pending`.
base::Result<Scan> scanArgs(const Command& command, const std::vector<std::string>& args,
                            bool strict);

// Whether a plain word may name a command ("" and "-" never do).
bool isCommandWord(std::string_view word);

// The first plain word before "--" of a scan that may name a command.
std::optional<std::size_t> firstCommandWord(const Scan& scan, const std::vector<std::string>& args);

struct Found {
  Command* command = nullptr;
  std::vector<std::string> rest;  // `args` without the command words
};

// Walks down from `root`: while the first command word names a subcommand
// (exact match), that word is taken out and the walk goes on from there. A
// command that disables flag parsing ends the walk. Never fails.
Found findCommand(Command& root, const std::vector<std::string>& args);

// Parses a boolean flag value the way the command line accepts it: 1, t, T,
// TRUE, true, True, 0, f, F, FALSE, false, False.
std::optional<bool> parseBool(std::string_view text);

}  // namespace cli
