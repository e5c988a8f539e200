// Escaping of the elements the agent inserts into update server URLs.
#pragma once

#include <string>
#include <string_view>

namespace update {

// Escapes `text` as a URL query component: ASCII letters, digits and "-", ".",
// "_", "~" stay, a space becomes "+", every other byte "%XX" (upper-case hex).
// Pure and thread-safe.
std::string queryEscape(std::string_view text);

}  // namespace update
