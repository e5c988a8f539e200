// Package-level settings of the executable and the flag-bound settings that
// the command actions read.
#pragma once

#include <string>

#include "base/build_config.h"

namespace cmd {

inline constexpr const char kRootName[] = "zelk_agent";
// The file users run; completion answers for it as well as for kRootName.
inline constexpr const char kExecutableName[] = "zelk-agent";
inline constexpr const char* kVersion = buildcfg::kVersion;
inline constexpr const char kModelName[] = "phi3:latest";
// The key files' names belong to the key store (crypto/key_store.h).

// "https://" + the manager's host + "/reved/endpoint".
std::string defaultMgrEndpoint();

// The three settings bound to the persistent flags.
struct Settings {
  std::string keyPath;
  std::string mgrEndpoint;
  std::string rewardAddress;
};

}  // namespace cmd
