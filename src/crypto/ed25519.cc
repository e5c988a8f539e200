#include "crypto/ed25519.h"

#include <openssl/err.h>
#include <openssl/x509.h>

namespace crypto {
namespace {

struct MdCtxDeleter {
  void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
};
using UniqueMdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxDeleter>;

const unsigned char* bytes(std::string_view s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

}  // namespace

base::Result<UniquePkey> parseEd25519PublicKey(std::string_view spkiDer) {
  const unsigned char* p = bytes(spkiDer);
  UniquePkey key(d2i_PUBKEY(nullptr, &p, static_cast<long>(spkiDer.size())));
  ERR_clear_error();
  if (!key || p != bytes(spkiDer) + spkiDer.size() ||
      EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519) {
    return base::fail("not an Ed25519 public key");
  }
  return key;
}

bool verifyEd25519(EVP_PKEY* key, std::string_view message, std::string_view signature) {
  if (signature.size() != kEd25519SignatureBytes) return false;
  UniqueMdCtx ctx(EVP_MD_CTX_new());
  // Ed25519 hashes inside the algorithm: no digest is named, and the message
  // goes in whole through the one-shot call.
  const bool ok = ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key) == 1 &&
                  EVP_DigestVerify(ctx.get(), bytes(signature), signature.size(), bytes(message),
                                   message.size()) == 1;
  ERR_clear_error();
  return ok;
}

}  // namespace crypto
