// Text that came from outside the agent (a server's body or reason phrase, a
// child's output) made fit for a log line or a terminal. Pure functions;
// thread-safe.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace base {

// How much outside text a log line, a terminal line or a reported error
// carries; the rest is left out with a marker.
inline constexpr size_t kOutsideTextLimit = 1024;

// `text` cut to at most `limit` bytes, never inside a UTF-8 character, with
// "... [N bytes cut]" appended when anything was left out. Shorter text comes
// back unchanged.
std::string cutOutside(std::string_view text, size_t limit = kOutsideTextLimit);

// `text` cut as cutOutside does, with every control character written out:
// "\n", "\r", "\t", other C0 controls and DEL as "\x1b", C1 controls as
// "\u009b", and bytes that are not UTF-8 as "\xff". Printable text,
// backslashes and UTF-8 characters stay as they are, so ordinary text comes
// back unchanged and the result is always one line.
std::string quoteOutside(std::string_view text, size_t limit = kOutsideTextLimit);

}  // namespace base
