#include "crypto/identity.h"

#include <array>

#include "crypto/der.h"
#include "crypto/digest.h"
#include "crypto/key_store.h"
#include "crypto/signature.h"

namespace crypto {
namespace {

// The "Parameters" member of the algorithm identifier: an element with tag
// 0 and no content, always present.
constexpr std::string_view kEmptyParameters("\x00\x00", 2);

tl::unexpected<base::Error> badIdentity(std::string_view why) {
  return base::failf("invalid identity: {}", why);
}

}  // namespace

std::string getOIDFromCurve(Curve curve) {
  switch (curve) {
    case Curve::kP256: return std::string(oidNamedCurveP256);
    case Curve::kP384: return std::string(oidNamedCurveP384);
    case Curve::kP521: return std::string(oidNamedCurveP521);
    default: return "";
  }
}

base::Result<std::string> EncodeECDSAPublicKey(const PublicKeyPoint& point) {
  const size_t size = curveInfo(point.curve).fieldSize;
  if (point.x.size() > size || point.y.size() > size) {
    return base::fail("invalid public key: coordinate length");
  }
  const PublicKeyPoint padded{point.curve, std::string(size - point.x.size(), '\0') + point.x,
                              std::string(size - point.y.size(), '\0') + point.y};
  auto oid = der::encodeOid(getOIDFromCurve(point.curve));
  if (!oid) return tl::unexpected(oid.error());
  const std::string der = der::sequence({
      der::sequence({der::element(der::kObjectIdentifier, *oid), kEmptyParameters}),
      der::bitString(uncompressedPoint(padded)),
  });
  return base64Encode(der);
}

base::Result<std::string> GetIdentity(const std::string& keyPath) {
  auto key = LoadPrivateKey(keyPath);
  if (!key) return base::wrap(key.error(), "load private key error");
  return EncodeECDSAPublicKey(key->publicPoint());
}

base::Result<PublicKeyPoint> decodeIdentity(std::string_view identityBase64) {
  auto bytes = base64Decode(identityBase64);
  if (!bytes) return tl::unexpected(bytes.error());

  der::Reader outer(*bytes);
  auto body = outer.read(der::kSequence);
  if (!body) return badIdentity(body.error().text());
  if (!outer.empty()) return badIdentity("trailing data");
  der::Reader r(*body);
  auto algorithm = r.read(der::kSequence);
  if (!algorithm) return badIdentity(algorithm.error().text());
  auto bits = r.read(der::kBitString);
  if (!bits) return badIdentity(bits.error().text());
  if (!r.empty()) return badIdentity("trailing data");

  der::Reader alg(*algorithm);
  auto oidBytes = alg.read(der::kObjectIdentifier);
  if (!oidBytes) return badIdentity(oidBytes.error().text());
  auto oid = der::decodeOid(*oidBytes);
  if (!oid) return badIdentity(oid.error().text());
  const auto curve = curveFromOid(*oid);
  if (!curve || getOIDFromCurve(*curve).empty()) return badIdentity("unknown curve " + *oid);
  auto params = alg.read(0x00);
  if (!params || !params->empty() || !alg.empty()) return badIdentity("bad algorithm parameters");

  const size_t size = curveInfo(*curve).fieldSize;
  if (bits->size() != 2 + 2 * size || (*bits)[0] != '\0' || (*bits)[1] != '\x04') {
    return badIdentity("not an uncompressed point of the curve");
  }
  PublicKeyPoint point{*curve, std::string(bits->substr(2, size)),
                       std::string(bits->substr(2 + size))};
  if (auto pkey = publicKeyFromPoint(point); !pkey) return badIdentity(pkey.error().text());
  return point;
}

base::Result<bool> verifySignature(std::string_view identityBase64, std::string_view payload,
                                   std::string_view signatureBase64) {
  auto point = decodeIdentity(identityBase64);
  if (!point) return tl::unexpected(point.error());
  auto signature = base64Decode(signatureBase64);
  if (!signature) return tl::unexpected(signature.error());
  auto pkey = publicKeyFromPoint(*point);
  if (!pkey) return tl::unexpected(pkey.error());
  return verifyDigest(pkey->get(), payload, *signature);
}

}  // namespace crypto
