// Owning handles for the libcrypto objects this module uses, and the text of
// libcrypto's error queue. Internal to the crypto module.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

namespace crypto {

struct PkeyDeleter {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct PkeyCtxDeleter {
  void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
};
struct BnDeleter {  // clears the value too: scalars pass through these
  void operator()(BIGNUM* p) const { BN_clear_free(p); }
};
struct BnCtxDeleter {
  void operator()(BN_CTX* p) const { BN_CTX_free(p); }
};
struct EcGroupDeleter {
  void operator()(EC_GROUP* p) const { EC_GROUP_free(p); }
};
struct EcPointDeleter {
  void operator()(EC_POINT* p) const { EC_POINT_free(p); }
};
struct ParamBldDeleter {
  void operator()(OSSL_PARAM_BLD* p) const { OSSL_PARAM_BLD_free(p); }
};
struct ParamsDeleter {
  void operator()(OSSL_PARAM* p) const { OSSL_PARAM_free(p); }
};

using UniquePkey = std::unique_ptr<EVP_PKEY, PkeyDeleter>;
using UniquePkeyCtx = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxDeleter>;
using UniqueBn = std::unique_ptr<BIGNUM, BnDeleter>;
using UniqueBnCtx = std::unique_ptr<BN_CTX, BnCtxDeleter>;
using UniqueEcGroup = std::unique_ptr<EC_GROUP, EcGroupDeleter>;
using UniqueEcPoint = std::unique_ptr<EC_POINT, EcPointDeleter>;
using UniqueParamBld = std::unique_ptr<OSSL_PARAM_BLD, ParamBldDeleter>;
using UniqueParams = std::unique_ptr<OSSL_PARAM, ParamsDeleter>;

// "<what>: <reason of the oldest queued libcrypto error>", or "<what> failed"
// when the queue is empty. Empties this thread's error queue. Thread-safe
// (the queue is per thread).
std::string opensslError(std::string_view what);

}  // namespace crypto
