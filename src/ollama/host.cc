#include "ollama/host.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include <fmt/format.h>

namespace ollama {
namespace {

using V4 = std::array<uint8_t, 4>;
using V6 = std::array<uint8_t, 16>;

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Dotted quad, each part 0..255 in decimal without leading zeros.
bool parseV4(std::string_view s, V4& out) {
  for (size_t part = 0; part < 4; ++part) {
    if (part > 0) {
      if (s.empty() || s[0] != '.') return false;
      s.remove_prefix(1);
    }
    size_t n = 0;
    int value = 0;
    while (n < s.size() && n < 4 && s[n] >= '0' && s[n] <= '9') value = value * 10 + (s[n++] - '0');
    if (n == 0 || n > 3 || value > 255 || (n > 1 && s[0] == '0')) return false;
    out[part] = static_cast<uint8_t>(value);
    s.remove_prefix(n);
  }
  return s.empty();
}

// Colon-separated hex groups with at most one "::" standing for at least one
// zero group, optionally ending in a dotted quad.
bool parseV6(std::string_view s, V6& out) {
  out.fill(0);
  int ellipsis = -1;
  size_t i = 0;
  if (s.size() >= 2 && s[0] == ':' && s[1] == ':') {
    ellipsis = 0;
    s.remove_prefix(2);
  }
  while (!s.empty() && i < out.size()) {
    size_t n = 0;
    unsigned value = 0;
    while (n < s.size() && n < 5 && hexValue(s[n]) >= 0) value = value * 16 + hexValue(s[n++]);
    if (n == 0 || n > 4) return false;
    if (n < s.size() && s[n] == '.') {
      if ((ellipsis < 0 && i != 12) || i + 4 > out.size()) return false;
      V4 v4;
      if (!parseV4(s, v4)) return false;
      for (size_t k = 0; k < 4; ++k) out[i + k] = v4[k];
      i += 4;
      s = {};
      break;
    }
    out[i] = static_cast<uint8_t>(value >> 8);
    out[i + 1] = static_cast<uint8_t>(value & 0xff);
    i += 2;
    s.remove_prefix(n);
    if (s.empty()) break;
    if (s[0] != ':' || s.size() == 1) return false;
    s.remove_prefix(1);
    if (s[0] == ':') {
      if (ellipsis >= 0) return false;
      ellipsis = static_cast<int>(i);
      s.remove_prefix(1);
    }
  }
  if (!s.empty()) return false;
  if (i < out.size()) {
    if (ellipsis < 0) return false;
    const size_t tail = i - static_cast<size_t>(ellipsis);
    const size_t gap = out.size() - i;
    for (size_t k = tail; k-- > 0;) out[ellipsis + gap + k] = out[ellipsis + k];
    for (size_t k = 0; k < gap; ++k) out[ellipsis + k] = 0;
  } else if (ellipsis >= 0) {
    return false;
  }
  return true;
}

std::string formatV4(const uint8_t* b) {
  return fmt::format("{}.{}.{}.{}", b[0], b[1], b[2], b[3]);
}

std::string formatV6(const V6& b) {
  const bool mapped = std::all_of(b.begin(), b.begin() + 10, [](uint8_t x) { return x == 0; }) &&
                      b[10] == 0xff && b[11] == 0xff;
  if (mapped) return formatV4(b.data() + 12);
  std::array<unsigned, 8> g;
  for (size_t k = 0; k < 8; ++k) g[k] = (unsigned{b[2 * k]} << 8) | b[2 * k + 1];
  // The first longest run of two or more zero groups becomes "::".
  int bestStart = -1, bestLen = 1;
  for (int k = 0; k < 8;) {
    if (g[k] != 0) {
      ++k;
      continue;
    }
    int end = k;
    while (end < 8 && g[end] == 0) ++end;
    if (end - k > bestLen) bestStart = k, bestLen = end - k;
    k = end;
  }
  std::string out;
  for (int k = 0; k < 8; ++k) {
    if (k == bestStart) {
      out += "::";
      k += bestLen - 1;
      continue;
    }
    if (!out.empty() && out.back() != ':') out += ':';
    out += fmt::format("{:x}", g[k]);
  }
  return out;
}

// host:port by the usual rules: the port follows the last colon, and an IPv6
// host stands in square brackets. False when the text is not of that form.
bool splitHostPort(std::string_view hp, std::string_view& host, std::string_view& port) {
  const size_t colon = hp.rfind(':');
  if (colon == std::string_view::npos) return false;
  size_t j = 0, k = 0;
  if (hp[0] == '[') {
    const size_t end = hp.find(']');
    if (end == std::string_view::npos || end + 1 != colon) return false;
    host = hp.substr(1, end - 1);
    j = 1;
    k = end + 1;
  } else {
    host = hp.substr(0, colon);
    if (host.find(':') != std::string_view::npos) return false;
  }
  if (hp.substr(j).find('[') != std::string_view::npos) return false;
  if (hp.substr(k).find(']') != std::string_view::npos) return false;
  port = hp.substr(colon + 1);
  return true;
}

std::string joinHostPort(std::string_view host, std::string_view port) {
  if (host.find(':') != std::string_view::npos) return fmt::format("[{}]:{}", host, port);
  return fmt::format("{}:{}", host, port);
}

// Blanks, then quotes (either kind, any number), then blanks again, off both
// ends: values copied from a unit file or a shell line often keep them.
std::string_view trimQuotesAndBlanks(std::string_view s) {
  const auto trim = [&s](std::string_view set) {
    const size_t first = s.find_first_not_of(set);
    if (first == std::string_view::npos) {
      s = {};
      return;
    }
    s = s.substr(first, s.find_last_not_of(set) - first + 1);
  };
  trim(" \t\n\v\f\r");
  trim("\"'");
  trim(" \t\n\v\f\r");
  return s;
}

// A TCP port in decimal: 0 to 65535, leading zeros allowed.
bool isPortNumber(std::string_view port) {
  if (port.empty()) return false;
  unsigned value = 0;
  for (char c : port) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
    if (value > 65535) return false;
  }
  return true;
}

}  // namespace

std::string ServerAddress::url(std::string_view path) const {
  return fmt::format("{}://{}{}{}", scheme, hostPort, basePath, path);
}

std::string canonicalIp(std::string_view text) {
  V4 v4;
  if (parseV4(text, v4)) return formatV4(v4.data());
  V6 v6;
  if (parseV6(text, v6)) return formatV6(v6);
  return {};
}

ServerAddress parseOllamaHost(std::string_view value) {
  value = trimQuotesAndBlanks(value);
  ServerAddress addr{"http", "", ""};
  std::string_view defaultPort = "11434";
  std::string_view rest = value;
  if (const size_t sep = value.find("://"); sep != std::string_view::npos) {
    addr.scheme = std::string(value.substr(0, sep));
    rest = value.substr(sep + 3);
    if (addr.scheme == "http") {
      defaultPort = "80";
    } else if (addr.scheme == "https") {
      defaultPort = "443";
    }
  }
  // Everything from the first "/" on is a path in front of the API's own
  // (a server behind a reverse proxy); "/" alone, or several, is none.
  if (const size_t slash = rest.find('/'); slash != std::string_view::npos) {
    std::string_view path = rest.substr(slash);
    rest = rest.substr(0, slash);
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    while (path.size() > 1 && path[1] == '/') path.remove_prefix(1);
    addr.basePath = std::string(path);
  }

  std::string_view host, port;
  std::string chosen;
  if (splitHostPort(rest, host, port)) {
    // ":8080" names this machine, as a dialer reads an empty host.
    chosen = host.empty() ? "127.0.0.1" : std::string(host);
    if (!isPortNumber(port)) port = defaultPort;
  } else {
    std::string_view bare = rest;
    while (!bare.empty() && (bare.front() == '[' || bare.front() == ']')) bare.remove_prefix(1);
    while (!bare.empty() && (bare.back() == '[' || bare.back() == ']')) bare.remove_suffix(1);
    chosen = canonicalIp(bare);
    if (chosen.empty()) chosen = rest.empty() ? "127.0.0.1" : std::string(rest);
    port = defaultPort;
  }
  addr.hostPort = joinHostPort(chosen, port);
  return addr;
}

}  // namespace ollama
