// PEM text (RFC 7468): one block per key file. Pure, thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace crypto {

struct PemBlock {
  std::string label;  // "EC PRIVATE KEY"
  std::string bytes;  // the decoded content
};

// "-----BEGIN <label>-----\n", the Base64 of `der` in lines of 64 characters,
// "-----END <label>-----\n"; no header lines.
std::string encodePem(std::string_view label, std::string_view der);

// The first well-formed block anywhere in `text`: a begin line, optional
// "Name: value" header lines (skipped), a Base64 body (white space ignored)
// and the end line with the same label. Text around it is ignored; a
// malformed block is skipped and the search goes on after its begin line.
// Empty when no block is found.
std::optional<PemBlock> decodeFirstPemBlock(std::string_view text);

}  // namespace crypto
