#include "cli/quote.h"

#include <cstdint>

#include <fmt/format.h>

namespace cli {
namespace {

constexpr char32_t kBad = 0xFFFFFFFF;

// Decodes one UTF-8 character at `pos`; kBad with width 1 for a byte that
// does not start a well-formed sequence (overlong forms and surrogates
// included).
char32_t decode(std::string_view s, size_t pos, size_t* width) {
  const auto b0 = static_cast<unsigned char>(s[pos]);
  *width = 1;
  if (b0 < 0x80) return b0;
  size_t n;
  char32_t r;
  char32_t min;
  if ((b0 & 0xE0) == 0xC0) {
    n = 2, r = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    n = 3, r = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    n = 4, r = b0 & 0x07, min = 0x10000;
  } else {
    return kBad;
  }
  if (pos + n > s.size()) return kBad;
  for (size_t i = 1; i < n; ++i) {
    const auto b = static_cast<unsigned char>(s[pos + i]);
    if ((b & 0xC0) != 0x80) return kBad;
    r = (r << 6) | (b & 0x3F);
  }
  if (r < min || r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) return kBad;
  *width = n;
  return r;
}

void encode(char32_t r, std::string& out) {
  if (r < 0x80) {
    out += static_cast<char>(r);
  } else if (r < 0x800) {
    out += static_cast<char>(0xC0 | (r >> 6));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else if (r < 0x10000) {
    out += static_cast<char>(0xE0 | (r >> 12));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (r >> 18));
    out += static_cast<char>(0x80 | ((r >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  }
}

// Characters written as they are: visible ones and the plain space. The
// invisible ones above ASCII are the C1 controls and the usual spaces,
// format marks and separators.
bool printable(char32_t r) {
  if (r < 0x80) return r >= 0x20 && r != 0x7F;
  if (r <= 0xA0 || r == 0xAD) return false;
  if ((r >= 0x2000 && r <= 0x200F) || (r >= 0x2028 && r <= 0x202F)) return false;
  if ((r >= 0x205F && r <= 0x206F) || r == 0x3000 || r == 0xFEFF) return false;
  if ((r >= 0xE000 && r <= 0xF8FF) || (r >= 0xFFF9 && r <= 0xFFFB)) return false;
  return true;
}

void appendEscaped(char32_t r, char quote, std::string& out) {
  if (r == static_cast<char32_t>(quote) || r == '\\') {
    out += '\\';
    out += static_cast<char>(r);
    return;
  }
  if (printable(r)) {
    encode(r, out);
    return;
  }
  switch (r) {
    case '\a': out += "\\a"; return;
    case '\b': out += "\\b"; return;
    case '\f': out += "\\f"; return;
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    case '\v': out += "\\v"; return;
    default: break;
  }
  if (r < 0x20 || r == 0x7F) {
    out += fmt::format("\\x{:02x}", static_cast<uint32_t>(r));
  } else if (r < 0x10000) {
    out += fmt::format("\\u{:04x}", static_cast<uint32_t>(r));
  } else {
    out += fmt::format("\\U{:08x}", static_cast<uint32_t>(r));
  }
}

bool canBackquote(std::string_view s) {
  for (size_t pos = 0; pos < s.size();) {
    size_t width;
    const char32_t r = decode(s, pos, &width);
    if (r == kBad || r == 0xFEFF || r == '`' || r == 0x7F || (r < 0x20 && r != '\t')) return false;
    pos += width;
  }
  return true;
}

}  // namespace

std::string quoteEscapingInvisible(std::string_view text) {
  std::string out = "\"";
  for (size_t pos = 0; pos < text.size();) {
    size_t width;
    const char32_t r = decode(text, pos, &width);
    if (r == kBad) {
      out += fmt::format("\\x{:02x}", static_cast<unsigned char>(text[pos]));
    } else {
      appendEscaped(r, '"', out);
    }
    pos += width;
  }
  out += '"';
  return out;
}

std::string quoteLetter(unsigned char letter) {
  std::string out = "'";
  appendEscaped(letter, '\'', out);
  out += '\'';
  return out;
}

std::string quoteWords(const std::vector<std::string>& words) {
  std::string out = "[";
  for (size_t i = 0; i < words.size(); ++i) {
    if (i > 0) out += ' ';
    out += canBackquote(words[i]) ? "`" + words[i] + "`" : quoteEscapingInvisible(words[i]);
  }
  out += ']';
  return out;
}

}  // namespace cli
