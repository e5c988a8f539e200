// Lines for the operator on standard output, one whole line per call, flushed
// at once so that a reader of a pipe or log file sees each event as it
// happens. Thread-safe: lines from concurrent requests never interleave.
#pragma once

#include <string_view>

namespace devtools {

// Writes `text` and a line break (when it lacks one).
void sayLine(std::string_view text);

}  // namespace devtools
