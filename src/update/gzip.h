// gzip (RFC 1952) decompression of a whole download.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/error.h"

namespace update {

// Decompresses all of `data`: one gzip member or several in a row, each with
// its CRC-32 and length checked. Errors: "EOF" for empty input, "unexpected
// EOF" for a cut stream, "gzip: invalid header", "gzip: invalid checksum",
// "gzip: ..." for damaged data, and an error when the output would exceed
// `maxOutput` bytes or cannot be allocated. Pure and thread-safe.
base::Result<std::string> gunzip(std::string_view data, size_t maxOutput);

}  // namespace update
