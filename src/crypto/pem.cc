#include "crypto/pem.h"

#include <openssl/crypto.h>

#include "crypto/digest.h"

namespace crypto {
namespace {

constexpr std::string_view kBegin = "-----BEGIN ";
constexpr std::string_view kEnd = "-----END ";
constexpr std::string_view kDashes = "-----";

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view trimRight(std::string_view s) {
  while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
  return s;
}

// Splits off the first line (without its line feed).
std::string_view takeLine(std::string_view& rest) {
  const size_t eol = rest.find('\n');
  const std::string_view line = rest.substr(0, eol);
  rest = eol == std::string_view::npos ? std::string_view() : rest.substr(eol + 1);
  return line;
}

// Position of the next begin marker at the start of a line, or npos.
size_t findBegin(std::string_view text) {
  if (text.starts_with(kBegin)) return 0;
  const size_t at = text.find(std::string("\n").append(kBegin));
  return at == std::string_view::npos ? at : at + 1;
}

// Decodes the block whose begin marker starts `text`.
std::optional<PemBlock> decodeBlockAt(std::string_view text) {
  std::string_view rest = text.substr(kBegin.size());
  const std::string_view typeLine = trimRight(takeLine(rest));
  if (!typeLine.ends_with(kDashes)) return std::nullopt;
  const std::string_view label = typeLine.substr(0, typeLine.size() - kDashes.size());

  // Header lines ("Proc-Type: 4,ENCRYPTED"), then an optional blank line.
  bool headers = false;
  for (;;) {
    std::string_view probe = rest;
    const std::string_view line = takeLine(probe);
    if (line.find(':') == std::string_view::npos) break;
    headers = true;
    rest = probe;
  }
  if (headers) {
    std::string_view probe = rest;
    if (trimRight(takeLine(probe)).empty()) rest = probe;
  }

  const std::string endLine = std::string(kEnd).append(label).append(kDashes);
  size_t bodyEnd;
  size_t endAt;
  if (rest.starts_with(endLine)) {
    bodyEnd = 0;
    endAt = 0;
  } else {
    const size_t at = rest.find("\n" + endLine);
    if (at == std::string_view::npos) return std::nullopt;
    bodyEnd = at;
    endAt = at + 1;
  }
  std::string_view after = rest.substr(endAt + endLine.size());
  if (!trimRight(takeLine(after)).empty()) return std::nullopt;

  // The body of a private key file is the key: sized once, so no smaller
  // copy is left behind on growth, and wiped when done.
  std::string body;
  body.reserve(bodyEnd);
  for (char c : rest.substr(0, bodyEnd)) {
    if (!isSpace(c)) body += c;
  }
  auto bytes = base64Decode(body);
  OPENSSL_cleanse(body.data(), body.size());
  if (!bytes) return std::nullopt;
  return PemBlock{std::string(label), std::move(*bytes)};
}

}  // namespace

std::string encodePem(std::string_view label, std::string_view der) {
  std::string b64 = base64Encode(der);
  // Sized once and the Base64 wiped: for a private key both are the key.
  std::string out;
  out.reserve(2 * (kBegin.size() + label.size() + kDashes.size() + 1) + b64.size() +
              b64.size() / 64 + 1);
  out.append(kBegin).append(label).append(kDashes) += '\n';
  for (size_t i = 0; i < b64.size(); i += 64) {
    out.append(b64, i, 64);
    out += '\n';
  }
  out.append(kEnd).append(label).append(kDashes) += '\n';
  OPENSSL_cleanse(b64.data(), b64.size());
  return out;
}

std::optional<PemBlock> decodeFirstPemBlock(std::string_view text) {
  for (;;) {
    const size_t at = findBegin(text);
    if (at == std::string_view::npos) return std::nullopt;
    text.remove_prefix(at);
    if (auto block = decodeBlockAt(text)) return block;
    text.remove_prefix(kBegin.size());
  }
}

}  // namespace crypto
