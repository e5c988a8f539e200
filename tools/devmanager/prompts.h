// The prompts the reference manager hands out as task contents.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace devtools {

// A small built-in set, used when no prompt file is given. Thread-safe.
const std::vector<std::string>& builtinPrompts();

// One prompt per line; a carriage return before the line break is dropped
// and blank lines are skipped. Pure.
std::vector<std::string> splitPrompts(std::string_view text);

// The prompts of a file. Errors: the file system's error naming the file;
// "no prompts in <file>" for a file without a non-blank line. Thread-safe.
base::Result<std::vector<std::string>> loadPrompts(const std::string& file);

}  // namespace devtools
