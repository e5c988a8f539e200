// The agent builds that tests/CMakeLists.txt makes with zelk_agent_variant
// (in ZELK_VARIANT_DIR), and the digest form a version record carries.
#pragma once

#include <string>
#include <string_view>

#include "crypto/digest.h"

namespace testsupport {

// The path of the variant NAME, e.g. "zelk-agent-1.0".
inline std::string agentVariant(const std::string& name) {
  return std::string(ZELK_VARIANT_DIR) + "/" + name;
}

// The two plain builds the update tests move between.
inline const std::string kV1 = agentVariant("zelk-agent-1.0");
inline const std::string kV2 = agentVariant("zelk-agent-2.0");

// Base64 of the SHA-256 of DATA: a version record's "Sha256".
inline std::string sha256Base64(std::string_view data) {
  const auto d = crypto::sha256(data);
  return crypto::base64Encode(std::string(reinterpret_cast<const char*>(d.data()), d.size()));
}

}  // namespace testsupport
