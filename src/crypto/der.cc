#include "crypto/der.h"

#include <cstdint>
#include <vector>

#include <fmt/format.h>

namespace crypto::der {
namespace {

tl::unexpected<base::Error> invalidOid() { return base::fail("invalid object identifier"); }

void appendBase128(std::string& out, uint64_t v) {
  char buf[10];
  int n = 0;
  do {
    buf[n++] = static_cast<char>(v & 0x7f);
    v >>= 7;
  } while (v != 0);
  while (n > 1) out += static_cast<char>(buf[--n] | 0x80);
  out += buf[0];
}

}  // namespace

std::string encodeLength(size_t length) {
  if (length < 0x80) return std::string(1, static_cast<char>(length));
  std::string bytes;
  for (size_t v = length; v != 0; v >>= 8) bytes.insert(bytes.begin(), static_cast<char>(v & 0xff));
  return static_cast<char>(0x80 | bytes.size()) + bytes;
}

std::string element(uint8_t tag, std::string_view content) {
  std::string out(1, static_cast<char>(tag));
  out += encodeLength(content.size());
  out += content;
  return out;
}

std::string sequence(std::initializer_list<std::string_view> members) {
  std::string content;
  for (std::string_view m : members) content += m;
  return element(kSequence, content);
}

std::string bitString(std::string_view bytes) {
  std::string content(1, '\0');
  content += bytes;
  return element(kBitString, content);
}

base::Result<std::string> encodeOid(std::string_view dotted) {
  std::vector<uint64_t> arcs;
  size_t i = 0;
  while (i <= dotted.size()) {
    size_t j = dotted.find('.', i);
    if (j == std::string_view::npos) j = dotted.size();
    const std::string_view part = dotted.substr(i, j - i);
    if (part.empty() || part.size() > 18) return invalidOid();
    uint64_t v = 0;
    for (char c : part) {
      if (c < '0' || c > '9') return invalidOid();
      v = v * 10 + static_cast<uint64_t>(c - '0');
    }
    arcs.push_back(v);
    i = j + 1;
  }
  if (arcs.size() < 2 || arcs[0] > 2 || (arcs[0] < 2 && arcs[1] >= 40)) return invalidOid();
  std::string out;
  appendBase128(out, arcs[0] * 40 + arcs[1]);
  for (size_t k = 2; k < arcs.size(); ++k) appendBase128(out, arcs[k]);
  return out;
}

base::Result<std::string> decodeOid(std::string_view content) {
  if (content.empty()) return invalidOid();
  std::vector<uint64_t> values;
  uint64_t v = 0;
  bool inArc = false;
  for (unsigned char c : content) {
    if (!inArc && c == 0x80) return invalidOid();  // not the shortest form
    if (v > (UINT64_MAX >> 7)) return invalidOid();
    v = v << 7 | (c & 0x7f);
    inArc = (c & 0x80) != 0;
    if (!inArc) {
      values.push_back(v);
      v = 0;
    }
  }
  if (inArc) return invalidOid();
  const uint64_t first = values[0] < 80 ? values[0] / 40 : 2;
  std::string out = fmt::format("{}.{}", first, values[0] - first * 40);
  for (size_t k = 1; k < values.size(); ++k) out += fmt::format(".{}", values[k]);
  return out;
}

base::Result<std::string_view> Reader::read(uint8_t tag) {
  if (data_.size() < 2) return base::fail("der: truncated element");
  const auto got = static_cast<uint8_t>(data_[0]);
  if (got != tag) return base::failf("der: unexpected tag {:#04x} (want {:#04x})", got, tag);
  size_t length = static_cast<uint8_t>(data_[1]);
  size_t header = 2;
  if (length >= 0x80) {
    const size_t n = length & 0x7f;
    if (n == 0 || n > sizeof(size_t) || data_.size() < 2 + n) return base::fail("der: bad length");
    length = 0;
    for (size_t k = 0; k < n; ++k) length = length << 8 | static_cast<uint8_t>(data_[2 + k]);
    // Long form only for 128 and more, and without leading zero bytes.
    if (length < 0x80 || static_cast<uint8_t>(data_[2]) == 0) return base::fail("der: bad length");
    header += n;
  }
  if (data_.size() - header < length) return base::fail("der: truncated element");
  const std::string_view content = data_.substr(header, length);
  data_.remove_prefix(header + length);
  return content;
}

}  // namespace crypto::der
