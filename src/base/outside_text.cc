#include "base/outside_text.h"

#include <fmt/format.h>

namespace base {
namespace {

bool isContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Length of the well-formed UTF-8 sequence at the front of `s` (1 to 4), or 0
// when it is not one (stray continuation byte, overlong form, surrogate, cut
// short, beyond U+10FFFF).
size_t utf8Length(std::string_view s) {
  const auto b0 = static_cast<unsigned char>(s[0]);
  size_t n = 0;
  char32_t cp = 0;
  if (b0 < 0x80) return 1;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    n = 2;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    n = 3;
    cp = b0 & 0x0F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    n = 4;
    cp = b0 & 0x07;
  } else {
    return 0;
  }
  if (s.size() < n) return 0;
  for (size_t i = 1; i < n; ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (!isContinuation(b)) return 0;
    cp = (cp << 6) | (b & 0x3F);
  }
  if ((n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000) || cp > 0x10FFFF ||
      (cp >= 0xD800 && cp <= 0xDFFF)) {
    return 0;
  }
  return n;
}

// How many bytes of `text` fit in `limit` without splitting a character.
size_t keptBytes(std::string_view text, size_t limit) {
  if (text.size() <= limit) return text.size();
  size_t keep = limit;
  // Back off over at most three continuation bytes to a character's start.
  for (int i = 0; i < 3 && keep > 0 && isContinuation(static_cast<unsigned char>(text[keep]));
       ++i) {
    --keep;
  }
  if (isContinuation(static_cast<unsigned char>(text[keep]))) keep = limit;  // not UTF-8 anyway
  return keep;
}

std::string cutMarker(size_t cut) { return fmt::format("... [{} bytes cut]", cut); }

}  // namespace

std::string cutOutside(std::string_view text, size_t limit) {
  const size_t keep = keptBytes(text, limit);
  std::string out(text.substr(0, keep));
  if (keep < text.size()) out += cutMarker(text.size() - keep);
  return out;
}

std::string quoteOutside(std::string_view text, size_t limit) {
  const size_t keep = keptBytes(text, limit);
  std::string_view rest = text.substr(0, keep);
  std::string out;
  out.reserve(rest.size());
  while (!rest.empty()) {
    const auto c = static_cast<unsigned char>(rest[0]);
    const size_t n = utf8Length(rest);
    if (n == 0) {
      out += fmt::format("\\x{:02x}", c);
      rest.remove_prefix(1);
      continue;
    }
    if (n == 1) {
      switch (c) {
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
          if (c < 0x20 || c == 0x7F) {
            out += fmt::format("\\x{:02x}", c);
          } else {
            out += static_cast<char>(c);
          }
      }
    } else if (n == 2 && c == 0xC2 && static_cast<unsigned char>(rest[1]) < 0xA0) {
      // U+0080..U+009F: C1 controls, CSI (U+009B) among them.
      out += fmt::format("\\u{:04x}", static_cast<unsigned char>(rest[1]));
    } else {
      out.append(rest.substr(0, n));
    }
    rest.remove_prefix(n);
  }
  if (keep < text.size()) out += cutMarker(text.size() - keep);
  return out;
}

}  // namespace base
