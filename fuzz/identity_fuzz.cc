// An identity text and a signature as a verifier receives them, with the
// signed payload. Input: identity, "\n", signature, "\n", payload (the rest,
// line breaks included).
#include "crypto/digest.h"
#include "crypto/identity.h"
#include "fuzz_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text = fuzz::asText(data, size);
  const size_t first = text.find('\n');
  const std::string_view identity = text.substr(0, first);
  std::string_view signature, payload;
  if (first != std::string_view::npos) {
    text.remove_prefix(first + 1);
    const size_t second = text.find('\n');
    signature = text.substr(0, second);
    if (second != std::string_view::npos) payload = text.substr(second + 1);
  }

  auto point = crypto::decodeIdentity(identity);
  if (point) {
    // The identity of the decoded point decodes to the same point (the text
    // itself may differ in the unused bits of its last Base64 character).
    auto again = crypto::EncodeECDSAPublicKey(*point);
    FUZZ_CHECK(again.has_value());
    auto point2 = crypto::decodeIdentity(*again);
    FUZZ_CHECK(point2.has_value() && *point2 == *point);
    auto bytes = crypto::base64Decode(identity);
    FUZZ_CHECK(bytes.has_value());
    auto canonical = crypto::base64Decode(*again);
    FUZZ_CHECK(canonical.has_value() && *canonical == *bytes);
  }

  auto valid = crypto::verifySignature(identity, payload, signature);
  // Only a malformed identity or signature text is an error; a bad signature
  // is simply not valid.
  const bool wellFormed = point.has_value() && crypto::base64Decode(signature).has_value();
  FUZZ_CHECK(valid.has_value() == wellFormed);
  return 0;
}
