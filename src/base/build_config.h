// The build-time settings (`cmake -D...`, see the README's table). They are
// values linked in, not compiled in: one generated source file defines them
// (cmake/build_config.cc.in), so an agent with other settings (another
// version, update key or period) is one more link of the same libraries.
// Constant-initialised, so they may be read at any time, from any thread.
#pragma once

#include <string_view>

namespace buildcfg {

// The version the agent reports and compares with the update record's.
extern const char kVersion[];
// Host of the default manager endpoint.
extern const char kMgrHost[];
// Base URLs of the version records, full executables and patches (each ends
// in '/'; kDiffUrl may be empty: no patches).
extern const char kApiUrl[];
extern const char kBinUrl[];
extern const char kDiffUrl[];
// Seconds between update runs.
extern const long kUpdatePeriodSeconds;
// Seconds a newly installed build may run without a heartbeat that the
// manager answers with success before the build it replaced is put back;
// 0 turns the rollback off (the replaced build is then not kept).
extern const long kProbationSeconds;
// Platform key in the update server's paths ("linux-amd64", ...).
extern const char kPlatform[];
// DER SubjectPublicKeyInfo of the Ed25519 key that signs version records;
// empty when records are taken unsigned.
extern const std::string_view kUpdatePublicKeyDer;

}  // namespace buildcfg
