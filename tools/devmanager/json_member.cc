#include "tools/devmanager/json_member.h"

namespace devtools {
namespace {

size_t skipSpace(std::string_view s, size_t i) {
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) ++i;
  return i;
}

// The end of the string that starts at s[i] == '"', or npos.
size_t skipString(std::string_view s, size_t i) {
  for (++i; i < s.size(); ++i) {
    if (s[i] == '\\') {
      ++i;
    } else if (s[i] == '"') {
      return i + 1;
    }
  }
  return std::string_view::npos;
}

// The end of the value that starts at s[i], or npos.
size_t skipValue(std::string_view s, size_t i) {
  if (i >= s.size()) return std::string_view::npos;
  if (s[i] == '"') return skipString(s, i);
  if (s[i] == '{' || s[i] == '[') {
    int depth = 0;
    while (i < s.size()) {
      if (s[i] == '"') {
        i = skipString(s, i);
        if (i == std::string_view::npos) return i;
        continue;
      }
      if (s[i] == '{' || s[i] == '[') ++depth;
      if ((s[i] == '}' || s[i] == ']') && --depth == 0) return i + 1;
      ++i;
    }
    return std::string_view::npos;
  }
  // A number or a literal ends at the next delimiter.
  while (i < s.size() && s[i] != ',' && s[i] != '}' && s[i] != ']' && s[i] != ' ' && s[i] != '\t' &&
         s[i] != '\n' && s[i] != '\r') {
    ++i;
  }
  return i;
}

}  // namespace

std::optional<std::string> rawMemberText(std::string_view json, std::string_view key) {
  size_t i = skipSpace(json, 0);
  if (i >= json.size() || json[i] != '{') return std::nullopt;
  i = skipSpace(json, i + 1);
  std::optional<std::string> found;
  while (i < json.size() && json[i] == '"') {
    const size_t keyEnd = skipString(json, i);
    if (keyEnd == std::string_view::npos) return std::nullopt;
    // Keys are compared as written: the agent never escapes characters of
    // its plain ASCII keys.
    const std::string_view name = json.substr(i + 1, keyEnd - i - 2);
    i = skipSpace(json, keyEnd);
    if (i >= json.size() || json[i] != ':') return std::nullopt;
    const size_t start = skipSpace(json, i + 1);
    const size_t end = skipValue(json, start);
    if (end == std::string_view::npos) return std::nullopt;
    if (name == key) found = std::string(json.substr(start, end - start));
    i = skipSpace(json, end);
    if (i < json.size() && json[i] == ',') i = skipSpace(json, i + 1);
  }
  return found;
}

}  // namespace devtools
