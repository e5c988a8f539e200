/*
 * Supplies task prompts: either a fixed built-in list, or the non-blank lines of a file, which
 * loadPrompts reads and splitPrompts cuts into prompts.
 */
#include "tools/devmanager/prompts.h"

#include <algorithm>

#include "platform/files.h"

namespace devtools {

const std::vector<std::string>& builtinPrompts() {
  // A function-local static is built once, on the first call, and is then shared read-only.
  static const std::vector<std::string> prompts = {
      "Explain in two sentences why the sky is blue.",
      "Write a haiku about a lighthouse in the fog.",
      "List three uses of a paper clip other than holding paper.",
      "Summarise the rules of chess for a ten-year-old.",
      "What is the difference between a process and a thread?",
      "Translate \"good morning, how are you?\" into French and German.",
      "Give a short recipe for a vegetable soup.",
      "Describe the water cycle in one paragraph.",
  };
  return prompts;
}

std::vector<std::string> splitPrompts(std::string_view text) {
  std::vector<std::string> out;
  while (!text.empty()) {
    // A last line without a line break is still taken: with npos, substr keeps the rest of the
    // text and the loop ends.
    const size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    // For "a\r\n\r\n b" this gives "a" and " b": the middle line is empty once its \r is removed,
    // so it is skipped, and leading spaces are kept.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const bool blank =
        std::all_of(line.begin(), line.end(), [](char c) { return c == ' ' || c == '\t'; });
    if (!blank) out.emplace_back(line);
  }
  return out;
}

base::Result<std::vector<std::string>> loadPrompts(const std::string& file) {
  auto text = platform::readFile(file);
  if (!text) return tl::unexpected(text.error());
  auto prompts = splitPrompts(*text);
  // A file with only blank lines is an error, so loadPrompts never returns an empty list.
  if (prompts.empty()) return base::failf("no prompts in {}", file);
  return prompts;
}

}  // namespace devtools
