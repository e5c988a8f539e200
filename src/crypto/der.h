// A small DER writer and reader: just the element kinds our key files, the
// identity and signatures are made of. Pure functions, thread-safe.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "base/error.h"

namespace crypto::der {

inline constexpr uint8_t kInteger = 0x02;
inline constexpr uint8_t kBitString = 0x03;
inline constexpr uint8_t kOctetString = 0x04;
inline constexpr uint8_t kObjectIdentifier = 0x06;
inline constexpr uint8_t kSequence = 0x30;
// Constructed, context-specific [n].
constexpr uint8_t explicitTag(unsigned n) { return static_cast<uint8_t>(0xa0 | n); }

// The length octets: short form below 128, otherwise long form with the
// fewest bytes.
std::string encodeLength(size_t length);

// Tag, length and content.
std::string element(uint8_t tag, std::string_view content);

// A SEQUENCE of already encoded elements.
std::string sequence(std::initializer_list<std::string_view> members);

// A BIT STRING of whole bytes (no unused bits).
std::string bitString(std::string_view bytes);

// The content octets of a dotted object identifier ("1.2.840.10045.3.1.7").
// Error "invalid object identifier" for an empty text, fewer than two arcs,
// a first arc above 2, a second arc of 40 or more under arcs 0 and 1, or
// anything that is not a decimal arc.
base::Result<std::string> encodeOid(std::string_view dotted);

// The dotted text of an object identifier's content octets; error
// "invalid object identifier" for malformed content.
base::Result<std::string> decodeOid(std::string_view content);

// Reads consecutive elements from a DER buffer. Lengths must be in their
// shortest form; indefinite lengths are rejected.
class Reader {
 public:
  explicit Reader(std::string_view data) : data_(data) {}

  // Reads the next element, which must carry `tag`, and returns its content.
  // Errors: "der: unexpected tag 0x.. (want 0x..)", "der: truncated element",
  // "der: bad length".
  base::Result<std::string_view> read(uint8_t tag);

  // True when the next element carries `tag`.
  bool peek(uint8_t tag) const { return !data_.empty() && static_cast<uint8_t>(data_[0]) == tag; }
  bool empty() const { return data_.empty(); }

 private:
  std::string_view data_;
};

}  // namespace crypto::der
