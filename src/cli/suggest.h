// "Did you mean this?" for a mistyped command word. Pure, thread-safe.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "cli/command.h"

namespace cli {

// Edit distance (insertions, deletions, substitutions of bytes) between two
// words, ASCII letters compared without regard to case.
size_t editDistance(std::string_view a, std::string_view b);

// The subcommands of `command` to suggest for `typed`, sorted by name: those
// within an edit distance of 2, and those whose name begins with `typed`,
// both ignoring case. Hidden commands and "help" are never suggested.
std::vector<std::string> suggestionsFor(const Command& command, std::string_view typed);

// The paragraph appended to an unknown-command message:
// "\n\nDid you mean this?\n\tregister\n", or "" when there is nothing to
// suggest.
std::string suggestionParagraph(const std::vector<std::string>& suggestions);

}  // namespace cli
