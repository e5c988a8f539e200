// Shell completion: what to offer for the word under the cursor, the hidden
// commands that the shell scripts call, and the scripts themselves.
//
// Protocol between a script and the program: the script runs
//   prog __complete <words before the cursor...> <word under the cursor>
// (or __completeNoDesc for no descriptions) and reads one candidate a line,
// "word" or "word<TAB>description", then a last line ":<kind>" where kind 0
// means "only these words" and 1 means "folder names". The word under the
// cursor is passed even when empty.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "cli/command.h"

namespace cli {

inline constexpr const char kCompleteCommand[] = "__complete";
inline constexpr const char kCompleteNoDescCommand[] = "__completeNoDesc";

enum class CompletionKind {
  kWords = 0,    // only the listed candidates, nothing else
  kFolders = 1,  // the shell's own folder names
};

struct Candidate {
  std::string word;
  std::string description;
};

struct Completion {
  std::vector<Candidate> candidates;
  CompletionKind kind = CompletionKind::kWords;
};

// The completion of the last of `words` (the words typed after the program's
// name up to the cursor): subcommand names, flag names after "-", folder
// names for a flag value that is a folder, command names after "help".
// Thread-compatible (reads the tree).
Completion completeWords(Command& root, const std::vector<std::string>& words);

// The protocol's text for a completion.
std::string formatCompletion(const Completion& completion, bool descriptions);

// The completion script for "bash", "zsh", "fish" or "powershell" that makes
// the shell complete `rootName`, and `executableName` too when it is not
// empty and differs; empty for another shell. Pure.
std::string completionScript(std::string_view shell, std::string_view rootName, bool descriptions,
                             std::string_view executableName = {});

}  // namespace cli
