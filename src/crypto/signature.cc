/*
 * Signs and verifies payloads with ECDSA through EVP_PKEY contexts. SignBase64 loads the key from
 * the folder, signs through signDigest and Base64-encodes the DER. verifyDigest answers only yes
 * or no.
 */
#include "crypto/signature.h"

#include <openssl/err.h>

#include "crypto/digest.h"
#include "crypto/key_store.h"

namespace crypto {

base::Result<std::string> signDigest(const PrivateKey& key, std::string_view payload) {
  // No message digest is set on the context: libcrypto then treats the
  // input as the digest and truncates it to the order's bit length.
  UniquePkeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key.pkey(), nullptr));
  if (!ctx || EVP_PKEY_sign_init(ctx.get()) != 1)
    return base::fail(opensslError("EVP_PKEY_sign_init"));
  const auto* tbs = reinterpret_cast<const unsigned char*>(payload.data());
  size_t length = 0;
  // The first call, with a null buffer, only reports the maximum signature size; the second call
  // writes the signature.
  if (EVP_PKEY_sign(ctx.get(), nullptr, &length, tbs, payload.size()) != 1) {
    return base::fail(opensslError("EVP_PKEY_sign"));
  }
  std::string der(length, '\0');
  if (EVP_PKEY_sign(ctx.get(), reinterpret_cast<unsigned char*>(der.data()), &length, tbs,
                    payload.size()) != 1) {
    return base::fail(opensslError("EVP_PKEY_sign"));
  }
  // The DER is often shorter than the maximum, because r and s vary in encoded length, so the
  // string is cut back to the length actually written.
  der.resize(length);
  return der;
}

bool verifyDigest(EVP_PKEY* pkey, std::string_view payload, std::string_view signature) {
  UniquePkeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, pkey, nullptr));
  const bool ok =
      ctx && EVP_PKEY_verify_init(ctx.get()) == 1 &&
      EVP_PKEY_verify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                      signature.size(), reinterpret_cast<const unsigned char*>(payload.data()),
                      payload.size()) == 1;
  // Any failed verification, including one on malformed DER, can leave entries on the error queue.
  // They are cleared because the result is only a bool.
  ERR_clear_error();
  return ok;
}

base::Result<std::string> SignBase64(const std::string& keyPath, std::string_view payload) {
  auto key = LoadPrivateKey(keyPath);
  if (!key) return base::wrap(key.error(), "load private key error");
  auto der = signDigest(*key, payload);
  if (!der) return base::wrap(der.error(), "sign error");
  return base64Encode(*der);
}

}  // namespace crypto
