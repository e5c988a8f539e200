// The manager's check of one signed agent request: the body must be a JSON
// object carrying an identity in the agent's layout, a Unix timestamp close
// to the manager's clock and a signature over exactly the bytes that request
// signs:
//   register            reward address + decimal timestamp
//   heartbeat, pull     decimal timestamp
//   push                SHA-256 of the raw text of the "task" member
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.h"

namespace devtools {

enum class Route { kRegister, kHeartbeat, kPull, kPush };

// The route of a request path; extra leading slashes ("//v1/...", from an
// endpoint that ends in "/") are accepted. False for any other path.
bool routeOf(std::string_view path, Route& route);

std::string_view routeName(Route route);  // "register", "heartbeat", "pull", "push"

struct SignedRequest {
  std::string identity;
  int64_t timestamp = 0;
  nlohmann::json body;   // the whole body, parsed
  std::string taskText;  // push: the "task" member as received
};

// Why a request was refused: the HTTP status to answer with and the reason.
struct Refusal {
  int status = 401;
  std::string reason;
};

// Checks `body` for `route` against the clock value `now` with the accepted
// distance `windowSeconds`. Refusals: 400 for a body that is not a JSON
// object; 401 for a missing or mistyped identity, timestamp or signature
// ("unsigned request: ..."), an identity not in the agent's layout ("invalid
// identity: ..."), a signature that does not verify ("invalid signature")
// and a timestamp too far from `now` ("stale timestamp: ..."). Pure apart
// from the signature check; thread-safe.
tl::expected<SignedRequest, Refusal> checkSignedRequest(Route route, std::string_view body,
                                                        int64_t now, int64_t windowSeconds);

// A short tag for an agent, taken from its identity text: the first twelve
// characters after the part that all identities on one curve share, so it
// can be found in the "Identity is:" line the agent prints. Pure.
std::string agentTag(std::string_view identity);

}  // namespace devtools
