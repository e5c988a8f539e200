/*
 * Bounds and quotes text from outside before it is shown. keptBytes picks a cut of at most limit
 * bytes that does not split a UTF-8 character. cutOutside keeps those bytes as they are, while
 * quoteOutside also escapes control bytes, C1 controls and invalid bytes. Both append a marker
 * giving the number of bytes dropped.
 */
#include "base/outside_text.h"

#include <fmt/format.h>

#include "base/utf8.h"

namespace base {
namespace {

bool isContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// How many bytes of `text` fit in `limit` without splitting a character.
size_t keptBytes(std::string_view text, size_t limit) {
  if (text.size() <= limit) return text.size();
  size_t keep = limit;
  // Back off over at most three continuation bytes to a character's start.
  for (int i = 0; i < 3 && keep > 0 && isContinuation(static_cast<unsigned char>(text[keep]));
       ++i) {
    --keep;
  }
  // Still on a continuation byte after three steps means more than three in a row, which starts no
  // character, so the cut falls at limit.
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

// The limit counts input bytes, so the escaped output can be longer than limit.
std::string quoteOutside(std::string_view text, size_t limit) {
  const size_t keep = keptBytes(text, limit);
  std::string_view rest = text.substr(0, keep);
  std::string out;
  out.reserve(rest.size());
  while (!rest.empty()) {
    const auto c = static_cast<unsigned char>(rest[0]);
    const size_t n = utf8SequenceLength(rest, 0);
    if (n == 0) {
      // A byte outside valid UTF-8 is shown as \x followed by two lower-case hex digits, one
      // escape per byte.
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
