/*
 * Checks one agent POST. routeOf maps the path to a Route. checkSignedRequest parses the body,
 * requires identity, timestamp and signature, and collects the route's extra member. It then
 * verifies the signature over the bytes signedBytesOf builds for that route and only after that
 * checks the timestamp window. agentTag derives the short name under which the manager prints
 * agents and keys its reward map. Each Refusal carries the HTTP status the server answers with.
 */
#include "tools/devmanager/signed_request.h"

#include <fmt/format.h>

#include "base/json_read.h"
#include "crypto/curve.h"
#include "crypto/digest.h"
#include "crypto/identity.h"
#include "tools/devmanager/json_member.h"

namespace devtools {
namespace {

// Packs status and reason so that each check can return straight from a function whose result is
// expected<SignedRequest, Refusal>.
tl::unexpected<Refusal> refuse(int status, std::string reason) {
  return tl::unexpected<Refusal>(Refusal{status, std::move(reason)});
}

// Register signs the reward address followed by the decimal timestamp, e.g. "addr" and 1700 give
// "addr1700"; push signs the 32 raw SHA-256 bytes of the task text and no timestamp.
std::string signedBytesOf(Route route, const SignedRequest& r) {
  const std::string timestamp = std::to_string(r.timestamp);
  switch (route) {
    case Route::kRegister: return r.body["rewardAddress"].get<std::string>() + timestamp;
    case Route::kHeartbeat:
    case Route::kPull: return timestamp;
    case Route::kPush: {
      const auto digest = crypto::sha256(r.taskText);
      return std::string(reinterpret_cast<const char*>(digest.data()), digest.size());
    }
  }
  return timestamp;
}

}  // namespace

bool routeOf(std::string_view path, Route& route) {
  while (path.size() >= 2 && path[0] == '/' && path[1] == '/') path.remove_prefix(1);
  if (path == "/v1/ollama/register") {
    route = Route::kRegister;
  } else if (path == "/v1/ollama/heartbeat") {
    route = Route::kHeartbeat;
  } else if (path == "/v1/ollama/tasks/pull") {
    route = Route::kPull;
  } else if (path == "/v1/ollama/tasks/push") {
    route = Route::kPush;
  } else {
    return false;
  }
  return true;
}

std::string_view routeName(Route route) {
  switch (route) {
    case Route::kRegister: return "register";
    case Route::kHeartbeat: return "heartbeat";
    case Route::kPull: return "pull";
    case Route::kPush: return "push";
  }
  // Reached only for a Route value outside the four named cases.
  return "?";
}

tl::expected<SignedRequest, Refusal> checkSignedRequest(Route route, std::string_view body,
                                                        int64_t now, int64_t windowSeconds) {
  auto parsed = base::parseJson(body);
  if (!parsed) return refuse(400, "body is not JSON: " + parsed.error().text());
  if (!parsed->is_object()) return refuse(400, "body is not a JSON object");

  SignedRequest r;
  r.body = std::move(*parsed);
  const auto& j = r.body;
  // Returns nullptr for a missing key, so a missing member and one of the wrong type are both
  // caught by the checks below.
  auto member = [&](const char* key) -> const nlohmann::json* {
    auto it = j.find(key);
    return it == j.end() ? nullptr : &*it;
  };
  const auto* identity = member("identity");
  const auto* timestamp = member("timestamp");
  const auto* signature = member("signature");
  if (!identity || !identity->is_string()) return refuse(401, "unsigned request: no identity");
  if (!timestamp || !timestamp->is_number_integer()) {
    return refuse(401, "unsigned request: no integer timestamp");
  }
  // An empty signature string counts as no signature.
  if (!signature || !signature->is_string() || signature->get_ref<const std::string&>().empty()) {
    return refuse(401, "unsigned request: no signature");
  }
  // A non-negative integer above INT64_MAX does not fit int64_t, so it is refused before the
  // conversion below.
  if (timestamp->is_number_unsigned() && timestamp->get<uint64_t>() > uint64_t{INT64_MAX}) {
    return refuse(401, "stale timestamp: out of range");
  }
  r.identity = identity->get<std::string>();
  r.timestamp = timestamp->get<int64_t>();

  if (route == Route::kRegister) {
    const auto* reward = member("rewardAddress");
    if (!reward || !reward->is_string()) return refuse(400, "no rewardAddress text");
  }
  if (route == Route::kPush) {
    // The member text is cut from the raw body rather than re-serialised from the parsed JSON,
    // because the signature covers those exact bytes.
    auto task = rawMemberText(body, "task");
    // The member must be a JSON object; a string or number under "task" is refused too.
    if (!task || !member("task")->is_object()) return refuse(400, "no task object");
    r.taskText = std::move(*task);
  }

  // The identity first: a wrong layout is the more useful message.
  if (auto point = crypto::decodeIdentity(r.identity); !point) {
    const std::string& why = point.error().text();
    // A reason that already starts with "invalid identity" is kept as it is, and any other reason
    // gets that prefix, so the text never says it twice.
    return refuse(401, why.rfind("invalid identity", 0) == 0 ? why : "invalid identity: " + why);
  }
  auto ok =
      crypto::verifySignature(r.identity, signedBytesOf(route, r), signature->get<std::string>());
  // Both an error result and a false result are refused with 401; only the error adds its own
  // text.
  if (!ok) return refuse(401, "invalid signature: " + ok.error().text());
  if (!*ok) return refuse(401, "invalid signature");

  // Checked after the signature, so a refusal for staleness speaks for a
  // timestamp the agent really sent. Written so that no subtraction can
  // overflow for extreme values.
  if (r.timestamp < now - windowSeconds || r.timestamp > now + windowSeconds) {
    // The distance is computed in uint64_t, e.g. now 1000, window 300 and timestamp 600 give "400
    // s behind".
    const bool early = r.timestamp < now;
    const uint64_t distance = early
                                  ? static_cast<uint64_t>(now) - static_cast<uint64_t>(r.timestamp)
                                  : static_cast<uint64_t>(r.timestamp) - static_cast<uint64_t>(now);
    return refuse(401,
                  fmt::format("stale timestamp: {} is {} s {} the manager's clock (accepted: "
                              "+/-{} s)",
                              r.timestamp, distance, early ? "behind" : "ahead of", windowSeconds));
  }
  return r;
}

std::string agentTag(std::string_view identity) {
  constexpr size_t kTagLength = 12;
  auto point = crypto::decodeIdentity(identity);
  // When the identity does not decode, the tag is just its first twelve characters.
  size_t from = 0;
  if (point) {
    // The DER text ends with the two coordinates; Base64 characters from
    // the first whole group after the start of X depend on the key alone.
    const size_t total = identity.size() / 4 * 3;
    // Example: a 124-character identity gives total 93 bytes; with a 32-byte field, X starts at 93
    // - 64 = 29, and the tag starts at character (29 + 2) / 3 * 4 = 40.
    const size_t xAt = total - 2 * crypto::curveInfo(point->curve).fieldSize;
    from = (xAt + 2) / 3 * 4;
  }
  // min keeps the start in range for substr, which returns fewer than twelve characters when the
  // identity is short.
  return std::string(identity.substr(std::min(from, identity.size()), kTagLength));
}

}  // namespace devtools
