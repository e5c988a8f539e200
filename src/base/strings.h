// Small string helpers. Pure functions; thread-safe.
#pragma once

#include <string_view>

namespace base {

// Whether `a` and `b` are equal with ASCII letters compared without regard
// to case ("Content-Type" and "content-type"); other bytes must match
// exactly.
bool asciiEqualFold(std::string_view a, std::string_view b);

}  // namespace base
