// The private key file: the PEM text, and the SEC 1 DER inside it (the
// input is tried both as PEM text and as bare DER, since the fuzzer finds
// DER structure much faster without the Base64 around it). A key that
// loads must survive being written out and read back, and must sign.
#include "crypto/identity.h"
#include "crypto/key_store.h"
#include "crypto/pem.h"
#include "crypto/private_key.h"
#include "crypto/signature.h"
#include "fuzz_util.h"

namespace {

void checkLoadedKey(const crypto::PrivateKey& key) {
  auto der = crypto::encodeSec1PrivateKey(key);
  FUZZ_CHECK(der.has_value());
  auto fromPem = crypto::parsePrivateKeyPem(crypto::encodePem("EC PRIVATE KEY", *der));
  FUZZ_CHECK(fromPem.has_value());
  FUZZ_CHECK(fromPem->publicPoint() == key.publicPoint());

  const std::string payload(32, '\x5a');
  auto signature = crypto::signDigest(key, payload);
  FUZZ_CHECK(signature.has_value());
  FUZZ_CHECK(crypto::verifyDigest(key.pkey(), payload, *signature));

  auto identity = crypto::EncodeECDSAPublicKey(key.publicPoint());
  if (key.curve() == crypto::Curve::kP224) {
    FUZZ_CHECK(!identity.has_value());
    return;
  }
  FUZZ_CHECK(identity.has_value());
  auto point = crypto::decodeIdentity(*identity);
  FUZZ_CHECK(point.has_value());
  FUZZ_CHECK(*point == key.publicPoint());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = fuzz::asText(data, size);

  if (auto key = crypto::parsePrivateKeyPem(text)) {
    checkLoadedKey(*key);
  } else {
    const std::string& e = key.error().text();
    FUZZ_CHECK(e == "decoding pem data error" || e.starts_with("parsing ec private key error: "));
  }

  if (auto key = crypto::parseSec1PrivateKey(text)) checkLoadedKey(*key);

  // A block found in the text is written back the same way it was read.
  if (auto block = crypto::decodeFirstPemBlock(text)) {
    auto again = crypto::decodeFirstPemBlock(crypto::encodePem(block->label, block->bytes));
    FUZZ_CHECK(again.has_value());
    FUZZ_CHECK(again->label == block->label && again->bytes == block->bytes);
  }
  return 0;
}
