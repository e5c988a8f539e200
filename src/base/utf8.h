// UTF-8 well-formedness, as every reader of outside text in the agent
// judges it. Pure, thread-safe.
#pragma once

#include <cstddef>
#include <string_view>

namespace base {

// The length (1 to 4) of the well-formed UTF-8 sequence that starts at s[i],
// or 0 when s[i] does not start one (a stray continuation byte, an overlong
// form, a surrogate, a code point past U+10FFFF, a cut sequence).
size_t utf8SequenceLength(std::string_view s, size_t i);

}  // namespace base
