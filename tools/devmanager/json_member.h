// The raw text of one member of a JSON object text, byte for byte as it was
// received, for checking a signature made over that text.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace devtools {

// The text of the value of the top-level member `key` of the object `json`
// (the last one when the key repeats, as a JSON decoder would keep it), or
// nothing when `json` is not an object text or has no such member. The text
// must already be known to be valid JSON. Pure, thread-safe.
std::optional<std::string> rawMemberText(std::string_view json, std::string_view key);

}  // namespace devtools
