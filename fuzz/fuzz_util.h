// Helpers shared by the fuzz targets (header only).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace fuzz {

inline std::string_view asText(const uint8_t* data, size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// Stops the run with a message; libFuzzer then keeps the input as a crash.
[[noreturn]] inline void checkFailed(const char* what, const char* file, int line) {
  std::fprintf(stderr, "fuzz check failed: %s (%s:%d)\n", what, file, line);
  std::fflush(stderr);
  std::abort();
}

// The pieces of `text` between the separators; n separators give n + 1
// pieces, empty ones included.
inline std::vector<std::string> splitAt(std::string_view text, char separator) {
  std::vector<std::string> pieces;
  for (;;) {
    const size_t at = text.find(separator);
    pieces.emplace_back(text.substr(0, at));
    if (at == std::string_view::npos) return pieces;
    text.remove_prefix(at + 1);
  }
}

// Takes the first byte of `text` (0 when empty) to choose what a target does
// with the rest.
inline uint8_t takeByte(std::string_view& text) {
  if (text.empty()) return 0;
  const auto b = static_cast<uint8_t>(text.front());
  text.remove_prefix(1);
  return b;
}

}  // namespace fuzz

// An invariant of the code under test; a failure is kept as a crash input.
#define FUZZ_CHECK(cond) \
  ((cond) ? static_cast<void>(0) : ::fuzz::checkFailed(#cond, __FILE__, __LINE__))
