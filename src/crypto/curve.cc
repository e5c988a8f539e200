#include "crypto/curve.h"

#include <array>

#include <openssl/obj_mac.h>

namespace crypto {
namespace {

constexpr std::array<CurveInfo, 4> kCurves = {{
    {Curve::kP224, "P-224", NID_secp224r1, "1.3.132.0.33", 28, 28},
    {Curve::kP256, "P-256", NID_X9_62_prime256v1, "1.2.840.10045.3.1.7", 32, 32},
    {Curve::kP384, "P-384", NID_secp384r1, "1.3.132.0.34", 48, 48},
    {Curve::kP521, "P-521", NID_secp521r1, "1.3.132.0.35", 66, 66},
}};

}  // namespace

const CurveInfo& curveInfo(Curve curve) { return kCurves[static_cast<size_t>(curve)]; }

std::optional<Curve> curveFromOid(std::string_view dotted) {
  for (const CurveInfo& c : kCurves) {
    if (c.oid == dotted) return c.curve;
  }
  return std::nullopt;
}

}  // namespace crypto
