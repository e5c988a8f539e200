/*
 * Turns EC private scalars into libcrypto keys with their public points, and reads and writes the
 * SEC 1 ECPrivateKey and SubjectPublicKeyInfo DER forms. Parsing and generating both end in
 * privateKeyFromScalar, which checks the scalar's range, computes the public point by scalar
 * multiplication and builds the EVP_PKEY through pkeyFromData. Verification keys go through
 * publicKeyFromPoint, which checks that the point lies on the curve before using the same builder.
 * Scalar bytes copied out of libcrypto are held in SecretBytes, so they are wiped on every return
 * path.
 */
#include "crypto/private_key.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>

#include "crypto/der.h"

namespace crypto {
namespace {

// The id-ecPublicKey algorithm OID, written as the AlgorithmIdentifier's algorithm by
// encodePublicKeyInfo.
constexpr std::string_view kEcPublicKeyOid = "1.2.840.10045.2.1";

// Bytes that held a private scalar are wiped before they are freed.
class SecretBytes {
 public:
  // The buffer is sized once and is written only through data(), so its storage is never
  // reallocated and the destructor's wipe covers every byte that held the secret.
  explicit SecretBytes(size_t n) : bytes_(n, '\0') {}
  // OPENSSL_cleanse is used rather than memset so the wipe is not dropped as a dead store just
  // before the string frees its memory.
  ~SecretBytes() { OPENSSL_cleanse(bytes_.data(), bytes_.size()); }
  // Copying is deleted so this type never makes a second, unwiped copy of the secret.
  SecretBytes(const SecretBytes&) = delete;
  SecretBytes& operator=(const SecretBytes&) = delete;
  unsigned char* data() { return reinterpret_cast<unsigned char*>(bytes_.data()); }
  std::string_view view() const { return bytes_; }

 private:
  std::string bytes_;
};

tl::unexpected<base::Error> sslFail(std::string_view what) {
  return base::fail(opensslError(what));
}

tl::unexpected<base::Error> keyFail(std::string_view why) { return base::fail(std::string(why)); }

// Writes the number big-endian, left-padded with zeros to exactly `size` bytes. For example, a
// P-256 x coordinate whose top byte is zero still takes 32 bytes.
std::string bnToPadded(const BIGNUM* bn, size_t size) {
  std::string out(size, '\0');
  BN_bn2binpad(bn, reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(size));
  return out;
}

// Builds the libcrypto key from its parts; `priv` may be null for a public key.
base::Result<UniquePkey> pkeyFromData(Curve curve, const BIGNUM* priv, const std::string& pub) {
  // The group name, the uncompressed public point and, when given, the private scalar go into one
  // OSSL_PARAM array, so the same code builds a key pair or a public-only key.
  UniqueParamBld bld(OSSL_PARAM_BLD_new());
  if (!bld) return sslFail("OSSL_PARAM_BLD_new");
  // The name is copied into a std::string because the builder needs a NUL-terminated C string,
  // which a string_view does not guarantee.
  const std::string group(curveInfo(curve).name);
  if (OSSL_PARAM_BLD_push_utf8_string(bld.get(), OSSL_PKEY_PARAM_GROUP_NAME, group.c_str(), 0) !=
          1 ||
      OSSL_PARAM_BLD_push_octet_string(bld.get(), OSSL_PKEY_PARAM_PUB_KEY, pub.data(),
                                       pub.size()) != 1 ||
      (priv != nullptr && OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_PRIV_KEY, priv) != 1)) {
    return sslFail("OSSL_PARAM_BLD_push");
  }
  UniqueParams params(OSSL_PARAM_BLD_to_param(bld.get()));
  if (!params) return sslFail("OSSL_PARAM_BLD_to_param");
  UniquePkeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
  if (!ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1) return sslFail("EVP_PKEY_fromdata_init");
  EVP_PKEY* raw = nullptr;
  // Without a scalar only the public half is selected, so EVP_PKEY_fromdata does not look for a
  // private key in the parameters.
  const int selection = priv != nullptr ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY;
  if (EVP_PKEY_fromdata(ctx.get(), &raw, selection, params.get()) != 1) {
    return sslFail("EVP_PKEY_fromdata");
  }
  return UniquePkey(raw);
}

}  // namespace

// The SEC 1 uncompressed form. x and y are appended as stored, so the result has 1 + 2 × field
// size bytes only when both are padded, e.g. 65 bytes on P-256.
std::string uncompressedPoint(const PublicKeyPoint& point) {
  std::string out(1, '\x04');
  out += point.x;
  out += point.y;
  return out;
}

base::Result<PrivateKey> privateKeyFromScalar(Curve curve, std::string_view scalar) {
  const CurveInfo& info = curveInfo(curve);
  // Only an over-long scalar is rejected here. A shorter one, such as 31 bytes on P-256, passes
  // and reads as the same number with leading zeros.
  if (scalar.size() > info.orderSize) return base::fail("invalid private key length");
  UniqueEcGroup group(EC_GROUP_new_by_curve_name(info.nid));
  UniqueBnCtx bnCtx(BN_CTX_new());
  if (!group || !bnCtx) return sslFail("EC_GROUP_new_by_curve_name");
  // A secure BIGNUM also puts the scalar's copy in the parameters handed to
  // EVP_PKEY_fromdata into the block that OSSL_PARAM_free wipes.
  UniqueBn d(BN_secure_new());
  if (!d || BN_bin2bn(reinterpret_cast<const unsigned char*>(scalar.data()),
                      static_cast<int>(scalar.size()), d.get()) == nullptr) {
    return sslFail("BN_bin2bn");
  }
  // Asks libcrypto to use its constant-time routines for the operations done with the scalar.
  BN_set_flags(d.get(), BN_FLG_CONSTTIME);
  // Enforces 1 ≤ d < n. For example, 32 bytes of 0xff on P-256 pass the length check above but
  // fail here, because that value is above the order.
  if (BN_is_zero(d.get()) || BN_cmp(d.get(), EC_GROUP_get0_order(group.get())) >= 0) {
    return base::fail("invalid private key");
  }

  UniqueEcPoint q(EC_POINT_new(group.get()));
  UniqueBn x(BN_new());
  UniqueBn y(BN_new());
  if (!q || !x || !y) return sslFail("EC_POINT_new");
  // Computes q = d·G: the generator term is the scalar and the point term is null. The affine x
  // and y of q are then read out.
  if (EC_POINT_mul(group.get(), q.get(), d.get(), nullptr, nullptr, bnCtx.get()) != 1 ||
      EC_POINT_get_affine_coordinates(group.get(), q.get(), x.get(), y.get(), bnCtx.get()) != 1) {
    return sslFail("EC_POINT_mul");
  }
  // Both coordinates are padded to the field size, so PublicKeyPoint equality and
  // uncompressedPoint always see fixed-length values.
  PublicKeyPoint point{curve, bnToPadded(x.get(), info.fieldSize),
                       bnToPadded(y.get(), info.fieldSize)};
  auto pkey = pkeyFromData(curve, d.get(), uncompressedPoint(point));
  // The libcrypto failure from building the key is passed on unchanged.
  if (!pkey) return tl::unexpected(pkey.error());
  return PrivateKey(std::move(*pkey), std::move(point));
}

base::Result<PrivateKey> parseSec1PrivateKey(std::string_view der) {
  // The whole input must be exactly one SEQUENCE; any bytes after it are refused below.
  der::Reader outer(der);
  auto body = outer.read(der::kSequence);
  if (!body) return keyFail(body.error().text());
  if (!outer.empty()) return keyFail("trailing data after the key structure");

  der::Reader r(*body);
  auto version = r.read(der::kInteger);
  if (!version) return keyFail(version.error().text());
  // The version is compared as raw INTEGER content, and only the single byte 0x01 is SEC 1. A
  // version 0 followed by a SEQUENCE has the shape of a PKCS #8 PrivateKeyInfo, so that case gets
  // its own message.
  if (*version != std::string_view("\x01", 1)) {
    if (*version == std::string_view("\x00", 1) && r.peek(der::kSequence)) {
      return keyFail("PKCS #8 structure, want a SEC 1 EC PRIVATE KEY");
    }
    return keyFail("unknown version");
  }
  // The octet string is the scalar; privateKeyFromScalar checks its length and range later.
  auto scalar = r.read(der::kOctetString);
  if (!scalar) return keyFail(scalar.error().text());
  // The [0] parameters are required here because they are the only source of the curve.
  if (!r.peek(der::explicitTag(0))) return keyFail("no named curve");
  auto params = r.read(der::explicitTag(0));
  if (!params) return keyFail(params.error().text());
  der::Reader p(*params);
  auto oidBytes = p.read(der::kObjectIdentifier);
  // The [0] content must be exactly one OID, so explicit curve parameters or extra elements are
  // refused.
  if (!oidBytes || !p.empty()) return keyFail("curve parameters are not a named curve");
  auto oid = der::decodeOid(*oidBytes);
  if (!oid) return keyFail(oid.error().text());
  const auto curve = curveFromOid(*oid);
  if (!curve) return keyFail("unknown elliptic curve " + *oid);
  // The stored public key ([1]) is left alone: the point is recomputed from
  // the scalar, so a file cannot pair one key with another's identity.
  if (r.peek(der::explicitTag(1))) {
    // The optional [1] element is still read, which consumes it and checks its DER framing; its
    // content is then discarded.
    if (auto pub = r.read(der::explicitTag(1)); !pub) return keyFail(pub.error().text());
  }
  if (!r.empty()) return keyFail("unexpected data after the public key");

  auto key = privateKeyFromScalar(*curve, *scalar);
  // Scalar errors such as "invalid private key" for a zero scalar are passed on as plain text.
  if (!key) return keyFail(key.error().text());
  return key;
}

base::Result<PrivateKey> generateP256Key() {
  // Generation is left to libcrypto. Only its scalar is taken out and rebuilt through
  // privateKeyFromScalar, so a generated key gets its PublicKeyPoint the same way a parsed key
  // does.
  UniquePkey generated(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
  if (!generated) return sslFail("EVP_PKEY_Q_keygen");
  BIGNUM* raw = nullptr;
  if (EVP_PKEY_get_bn_param(generated.get(), OSSL_PKEY_PARAM_PRIV_KEY, &raw) != 1) {
    return sslFail("EVP_PKEY_get_bn_param");
  }
  // The BIGNUM from EVP_PKEY_get_bn_param belongs to the caller, so the handle frees it.
  UniqueBn d(raw);
  const size_t size = curveInfo(Curve::kP256).orderSize;
  SecretBytes scalar(size);
  // Padding to the order's length always fits, because a valid scalar is below the order.
  BN_bn2binpad(d.get(), scalar.data(), static_cast<int>(size));
  return privateKeyFromScalar(Curve::kP256, scalar.view());
}

base::Result<std::string> encodeSec1PrivateKey(const PrivateKey& key) {
  const CurveInfo& info = curveInfo(key.curve());
  BIGNUM* raw = nullptr;
  // Reads the scalar back out of the libcrypto key each time it is encoded; nothing about it is
  // stored in PrivateKey.
  if (EVP_PKEY_get_bn_param(key.pkey(), OSSL_PKEY_PARAM_PRIV_KEY, &raw) != 1) {
    return sslFail("EVP_PKEY_get_bn_param");
  }
  UniqueBn d(raw);
  SecretBytes scalar(info.orderSize);
  // Padding makes the octet string a fixed size, e.g. 32 bytes on P-256, even when the scalar has
  // leading zero bytes.
  BN_bn2binpad(d.get(), scalar.data(), static_cast<int>(info.orderSize));
  auto oid = der::encodeOid(info.oid);
  if (!oid) return tl::unexpected(oid.error());
  // Writes the fields in ECPrivateKey order: version, privateKey, [0] parameters, [1] publicKey.
  // This is the order parseSec1PrivateKey reads. The [1] point comes from the stored
  // PublicKeyPoint.
  return der::sequence({
      der::element(der::kInteger, std::string_view("\x01", 1)),
      der::element(der::kOctetString, scalar.view()),
      der::element(der::explicitTag(0), der::element(der::kObjectIdentifier, *oid)),
      der::element(der::explicitTag(1), der::bitString(uncompressedPoint(key.publicPoint()))),
  });
}

base::Result<std::string> encodePublicKeyInfo(const PublicKeyPoint& point) {
  auto algorithm = der::encodeOid(kEcPublicKeyOid);
  auto curve = der::encodeOid(curveInfo(point.curve).oid);
  // Both OIDs are encoded before either result is checked; when both fail, the algorithm's error
  // is reported.
  if (!algorithm) return tl::unexpected(algorithm.error());
  if (!curve) return tl::unexpected(curve.error());
  // The AlgorithmIdentifier is a SEQUENCE of the algorithm OID followed by the curve OID as its
  // parameter.
  return der::sequence({
      der::sequence({der::element(der::kObjectIdentifier, *algorithm),
                     der::element(der::kObjectIdentifier, *curve)}),
      der::bitString(uncompressedPoint(point)),
  });
}

base::Result<UniquePkey> publicKeyFromPoint(const PublicKeyPoint& point) {
  const CurveInfo& info = curveInfo(point.curve);
  // The lengths are checked first so that uncompressedPoint gives exactly the 1 + 2 × field size
  // octets that oct2point parses.
  if (point.x.size() != info.fieldSize || point.y.size() != info.fieldSize) {
    return base::fail("invalid public key: coordinate length");
  }
  UniqueEcGroup group(EC_GROUP_new_by_curve_name(info.nid));
  if (!group) return sslFail("EC_GROUP_new_by_curve_name");
  UniqueEcPoint q(EC_POINT_new(group.get()));
  if (!q) return sslFail("EC_POINT_new");
  const std::string octets = uncompressedPoint(point);
  // oct2point rejects points off the curve; fromdata alone would not.
  if (EC_POINT_oct2point(group.get(), q.get(),
                         reinterpret_cast<const unsigned char*>(octets.data()), octets.size(),
                         nullptr) != 1) {
    // Clears the decode failure from libcrypto's error queue so it does not linger into a later
    // error report on this thread.
    ERR_clear_error();
    return base::fail("invalid public key: point is not on the curve");
  }
  // The octets already checked by oct2point are passed with no scalar, giving a public-only key.
  return pkeyFromData(point.curve, nullptr, octets);
}

}  // namespace crypto
