// The identity: Base64 of our own DER layout of the public key,
//   SEQUENCE { SEQUENCE { OID <curve>, 00 00 }, BIT STRING 00 04 X Y }
// which the manager receives in every request (112 characters for P-256).
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "crypto/curve.h"
#include "crypto/private_key.h"

namespace crypto {

inline constexpr std::string_view oidNamedCurveP256 = "1.2.840.10045.3.1.7";
inline constexpr std::string_view oidNamedCurveP384 = "1.3.132.0.34";
inline constexpr std::string_view oidNamedCurveP521 = "1.3.132.0.35";

// The dotted identifier of P-256, P-384 or P-521; empty for any other curve
// (P-224 among them). Pure, thread-safe.
std::string getOIDFromCurve(Curve curve);

// The identity text of a public point. Error "invalid object identifier"
// when the curve has no identifier; "invalid public key: coordinate length"
// when a coordinate is longer than the field size (shorter ones are padded).
// Pure, thread-safe.
base::Result<std::string> EncodeECDSAPublicKey(const PublicKeyPoint& point);

// The identity of the key in <keyPath>/private_key.pem, read afresh.
// Errors: "load private key error: %v", or EncodeECDSAPublicKey's error
// unchanged. Thread-safe.
base::Result<std::string> GetIdentity(const std::string& keyPath);

// For verifiers: the point of an identity text, which must have exactly the
// layout above (P-256, P-384 or P-521, no trailing bytes) and a point on the
// curve. Errors: the Base64 error, "invalid identity: ...". Pure, thread-safe.
base::Result<PublicKeyPoint> decodeIdentity(std::string_view identityBase64);

// For verifiers: whether `signatureBase64` (Base64 of a DER ECDSA signature)
// is valid for `payload` under the identity's key, the payload taken as the
// digest the way SignBase64 signs it. A malformed or wrong signature gives
// false; a malformed identity or signature Base64 gives an error.
// Thread-safe.
base::Result<bool> verifySignature(std::string_view identityBase64, std::string_view payload,
                                   std::string_view signatureBase64);

}  // namespace crypto
