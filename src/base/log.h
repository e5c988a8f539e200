// The agent's one standard logger: standard error, each entry one line
// "YYYY/MM/DD HH:MM:SS message" in local time, a line break added when the
// message lacks one. Thread-safe: every entry goes out in a single write, so
// entries of concurrent loops never interleave.
#pragma once

#include <string_view>

#include <fmt/format.h>

namespace base {

void logMsg(std::string_view message);

template <class... Args>
void logf(fmt::format_string<Args...> f, Args&&... args) {
  logMsg(fmt::format(f, std::forward<Args>(args)...));
}

}  // namespace base
