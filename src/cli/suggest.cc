#include "cli/suggest.h"

#include <algorithm>

namespace cli {
namespace {

constexpr size_t kMaxSuggestDistance = 2;

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lowered(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), lower);
  return out;
}

}  // namespace

size_t editDistance(std::string_view a, std::string_view b) {
  const std::string s = lowered(a), t = lowered(b);
  std::vector<size_t> row(t.size() + 1);
  for (size_t j = 0; j <= t.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= s.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= t.size(); ++j) {
      const size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (s[i - 1] == t[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[t.size()];
}

std::vector<std::string> suggestionsFor(const Command& command, std::string_view typed) {
  const std::string prefix = lowered(typed);
  std::vector<std::string> out;
  for (const Command* c : command.visibleChildren()) {
    const std::string name = c->name();
    if (name == "help") continue;
    if (editDistance(typed, name) <= kMaxSuggestDistance || lowered(name).starts_with(prefix)) {
      out.push_back(name);
    }
  }
  return out;
}

std::string suggestionParagraph(const std::vector<std::string>& suggestions) {
  if (suggestions.empty()) return "";
  std::string out = "\n\nDid you mean this?\n";
  for (const auto& s : suggestions) out += "\t" + s + "\n";
  return out;
}

}  // namespace cli
