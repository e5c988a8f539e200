// SHA-256 and Base64 (RFC 4648 standard alphabet with "=" padding), as the
// manager protocol and the update check use them. All functions are pure
// and thread-safe.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace crypto {

std::array<uint8_t, 32> sha256(std::string_view data);

// Lower-case hexadecimal text of bytes ("9f86d0...").
std::string hexEncode(std::string_view bytes);

std::string base64Encode(std::string_view bytes);

// Strict decoding: the length must be a multiple of four, only the standard
// alphabet is allowed, "=" only as the last one or two characters, and the
// unused bits of the last group must be zero. No white space is skipped.
// Error: "illegal base64 data at input byte <n>".
base::Result<std::string> base64Decode(std::string_view text);

}  // namespace crypto
