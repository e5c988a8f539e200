// The NIST prime curves a private key file may name. Pure, thread-safe.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace crypto {

enum class Curve { kP224, kP256, kP384, kP521 };

struct CurveInfo {
  Curve curve;
  std::string_view name;  // "P-256"; also libcrypto's group name
  int nid;                // libcrypto's NID
  std::string_view oid;   // dotted named-curve identifier
  size_t fieldSize;       // bytes of one coordinate
  size_t orderSize;       // bytes of the group order (and of the scalar)
};

const CurveInfo& curveInfo(Curve curve);

// The curve of a dotted named-curve identifier; empty when not one of ours.
std::optional<Curve> curveFromOid(std::string_view dotted);

}  // namespace crypto
