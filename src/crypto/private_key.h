// The in-memory ECDSA key: a libcrypto key plus its curve and public point,
// and the DER structures of the two key files (SEC 1 ECPrivateKey and
// SubjectPublicKeyInfo). Functions are pure apart from the secure random
// source used by generateP256Key; all are thread-safe.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"
#include "crypto/curve.h"
#include "crypto/openssl_util.h"

namespace crypto {

// A public point; x and y are big-endian and left-padded with zeros to the
// curve's field size.
struct PublicKeyPoint {
  Curve curve = Curve::kP256;
  std::string x;
  std::string y;
  friend bool operator==(const PublicKeyPoint&, const PublicKeyPoint&) = default;
};

// An owned ECDSA private key. Move-only; the caller owns it and nothing is
// cached or shared between keys.
class PrivateKey {
 public:
  PrivateKey(UniquePkey pkey, PublicKeyPoint point)
      : pkey_(std::move(pkey)), point_(std::move(point)) {}

  Curve curve() const { return point_.curve; }
  int nid() const { return curveInfo(point_.curve).nid; }
  std::string_view curveName() const { return curveInfo(point_.curve).name; }
  const PublicKeyPoint& publicPoint() const { return point_; }
  EVP_PKEY* pkey() const { return pkey_.get(); }

 private:
  UniquePkey pkey_;
  PublicKeyPoint point_;
};

// The key with private scalar `scalar` (big-endian, at most the order's
// length; shorter values are taken as left-padded). The public point is
// always computed from the scalar. Errors: "invalid private key length",
// "invalid private key" (zero or not below the group order), or libcrypto's
// failure text.
base::Result<PrivateKey> privateKeyFromScalar(Curve curve, std::string_view scalar);

// Parses the DER of a SEC 1 ECPrivateKey with a named curve (P-224, P-256,
// P-384, P-521); a stored public key is not trusted but recomputed. Errors
// (the causes in "parsing ec private key error: %v") name what is wrong:
// "der: ..." for malformed DER, "PKCS #8 structure, want a SEC 1 EC PRIVATE
// KEY", "unknown elliptic curve <oid>", "invalid private key", ...
base::Result<PrivateKey> parseSec1PrivateKey(std::string_view der);

// A fresh P-256 key from libcrypto's secure random source.
base::Result<PrivateKey> generateP256Key();

// DER of the SEC 1 ECPrivateKey: version 1, the scalar padded to the order's
// length, the named curve in [0], the uncompressed point in [1].
base::Result<std::string> encodeSec1PrivateKey(const PrivateKey& key);

// DER of the SubjectPublicKeyInfo: id-ecPublicKey with the named curve, the
// uncompressed point as the bit string.
base::Result<std::string> encodePublicKeyInfo(const PublicKeyPoint& point);

// 0x04, X, Y.
std::string uncompressedPoint(const PublicKeyPoint& point);

// A libcrypto public key for a point, for verification. Errors:
// "invalid public key: ..." when the coordinates have the wrong length or
// the point is not on the curve.
base::Result<UniquePkey> publicKeyFromPoint(const PublicKeyPoint& point);

}  // namespace crypto
