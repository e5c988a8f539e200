// Ed25519 signatures (RFC 8032) checked with libcrypto: the release key that
// signs the update server's version records.
#pragma once

#include <string_view>

#include "base/error.h"
#include "crypto/openssl_util.h"

namespace crypto {

inline constexpr size_t kEd25519SignatureBytes = 64;

// The Ed25519 key held in a DER SubjectPublicKeyInfo (what `openssl pkey
// -pubout -outform DER` writes: 44 bytes). Error: "not an Ed25519 public key"
// for any other content, trailing bytes included. Thread-safe.
base::Result<UniquePkey> parseEd25519PublicKey(std::string_view spkiDer);

// Whether `signature` is a valid Ed25519 signature of `message` under `key`
// (pure Ed25519: the message is not hashed first). A signature of the wrong
// length is simply not valid. Thread-safe.
bool verifyEd25519(EVP_PKEY* key, std::string_view message, std::string_view signature);

}  // namespace crypto
