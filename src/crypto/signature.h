// ECDSA signatures over payloads taken as the digest itself: nothing is
// hashed. As SEC 1 prescribes for a digest, only the leftmost bits up to
// the order's bit length count (32 bytes on P-256); a shorter payload is a
// big-endian number as it stands. Signatures are randomised.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "crypto/openssl_util.h"
#include "crypto/private_key.h"

namespace crypto {

// Base64 of the DER signature SEQUENCE { r, s } over `payload` with the key
// in <keyPath>/private_key.pem, loaded afresh. Errors:
// "load private key error: %v", "sign error: %v". Thread-safe.
base::Result<std::string> SignBase64(const std::string& keyPath, std::string_view payload);

// The DER signature over `payload` with `key`. Error: libcrypto's failure
// text. Thread-safe.
base::Result<std::string> signDigest(const PrivateKey& key, std::string_view payload);

// Whether the DER `signature` is valid for `payload` under `pkey`; a
// malformed signature is simply not valid. Thread-safe.
bool verifyDigest(EVP_PKEY* pkey, std::string_view payload, std::string_view signature);

}  // namespace crypto
