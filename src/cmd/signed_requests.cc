/*
 * Builds and sends the agent's four signed requests to the manager and converts tasks between the
 * local and wire forms. Every request goes through signRequest, which reads the identity, takes a
 * timestamp and signs bytes chosen per request from that timestamp. Any failure there returns
 * before a request is built. Heartbeat, pull and push time their exchange with a metrics timer
 * that lives until the call returns.
 */
#include "cmd/signed_requests.h"

#include <functional>

#include "base/time.h"
#include "crypto/digest.h"
#include "crypto/identity.h"
#include "crypto/signature.h"
#include "metrics/agent_metrics.h"
#include "mgrclient/mgr_client.h"

namespace cmd {

// Result is not copied, so the generated text never goes on the wire.
mgrclient::Task toWireTask(const task::Task& local) {
  mgrclient::Task t;
  t.ID = local.ID;
  t.Executor = local.Executor;
  t.CreatedAt = local.CreatedAt;
  t.FinishedAt = local.FinishedAt;
  t.Content = local.Content;
  t.Score = local.Score;
  t.Status = local.Status;
  t.ErrMsg = local.ErrMsg;
  return t;
}

// Result stays default-constructed, so a freshly pulled task has no generated text.
task::Task toLocalTask(const mgrclient::Task& wire) {
  task::Task t;
  t.ID = wire.ID;
  t.Executor = wire.Executor;
  t.CreatedAt = wire.CreatedAt;
  t.FinishedAt = wire.FinishedAt;
  t.Content = wire.Content;
  t.Score = wire.Score;
  t.Status = wire.Status;
  t.ErrMsg = wire.ErrMsg;
  return t;
}

namespace {

// The three values every signed request carries: the identity, the Unix-second timestamp and the
// signature text from SignBase64.
struct Signature {
  std::string identity;
  int64_t timestamp = 0;
  std::string signature;
};

// The common part of every signed request: the identity (its error passed on
// unchanged, nothing sent), a fresh timestamp, then the signature over the
// bytes this request signs for that timestamp.
base::Result<Signature> signRequest(const std::string& keyPath,
                                    const std::function<std::string(int64_t)>& signedBytes) {
  Signature s;
  auto identity = crypto::GetIdentity(keyPath);
  if (!identity) return base::fail(identity.error());
  s.identity = std::move(*identity);
  // The timestamp is read after the identity, and the callback gets this exact value, so the
  // signed bytes and the sent timestamp always agree.
  s.timestamp = base::unixNow();
  auto signature = crypto::SignBase64(keyPath, signedBytes(s.timestamp));
  if (!signature) return base::fail(signature.error());
  s.signature = std::move(*signature);
  return s;
}

// Plain decimal with no padding: 1714528800 becomes "1714528800". Heartbeat and pull sign exactly
// this string.
std::string decimal(int64_t timestamp) { return std::to_string(timestamp); }

}  // namespace

base::Status registerAgent(const std::string& endpoint, const std::string& keyPath,
                           const std::string& rewardAddress) {
  mgrclient::MgrClient client = mgrclient::NewMgrClient(endpoint);
  // The reward address comes first, then the timestamp. For example, address "0xABC" at 1714528800
  // signs "0xABC1714528800".
  auto s = signRequest(keyPath, [&](int64_t ts) { return rewardAddress + decimal(ts); });
  if (!s) return base::fail(s.error());
  mgrclient::RegisterAgentRequest req;
  req.Identity = s->identity;
  req.Timestamp = s->timestamp;
  req.RewardAddress = rewardAddress;
  req.Signature = s->signature;
  return client.Register(req);
}

base::Status reportHeartbeat(const std::string& keyPath, const std::string& endpoint) {
  mgrclient::MgrClient client = mgrclient::NewMgrClient(endpoint);
  auto s = signRequest(keyPath, decimal);
  if (!s) return base::fail(s.error());
  mgrclient::HeartbeatRequest req;
  req.Identity = s->identity;
  req.Timestamp = s->timestamp;
  req.Signature = s->signature;
  // The timer starts after signing, so only the exchange with the manager is measured. It stops as
  // the function returns.
  metrics::MgrRequestTimer timer(metrics::MgrOp::kHeartbeat);
  return client.Heartbeat(req);
}

base::Result<task::Task> getTask(const std::string& keyPath, const std::string& endpoint) {
  mgrclient::MgrClient client = mgrclient::NewMgrClient(endpoint);
  auto s = signRequest(keyPath, decimal);
  if (!s) return base::fail(s.error());
  mgrclient::PullTaskRequest req;
  req.Identity = s->identity;
  req.Timestamp = s->timestamp;
  req.Signature = s->signature;
  metrics::MgrRequestTimer timer(metrics::MgrOp::kPull);
  auto wire = client.PullTask(req);
  if (!wire) return base::fail(wire.error());
  return toLocalTask(*wire);
}

base::Status pushTaskResult(const std::string& keyPath, const std::string& endpoint,
                            const task::Task& task) {
  mgrclient::MgrClient client = mgrclient::NewMgrClient(endpoint);
  mgrclient::PushTaskResultRequest req;
  req.Task = toWireTask(task);
  // encodeRequest writes the task with the same encoder, so the manager can
  // recompute this digest from the "task" member as received.
  const auto digest = crypto::sha256(mgrclient::encodeTask(req.Task));
  // The raw 32 digest bytes, not a hex form, are what gets signed.
  const std::string digestBytes(reinterpret_cast<const char*>(digest.data()), digest.size());
  // Push ignores the timestamp when signing: the signature covers only the task digest, while the
  // timestamp sent is still fresh.
  auto s = signRequest(keyPath, [&](int64_t) { return digestBytes; });
  if (!s) return base::fail(s.error());
  req.Identity = s->identity;
  req.Timestamp = s->timestamp;
  req.Signature = s->signature;
  metrics::MgrRequestTimer timer(metrics::MgrOp::kPush);
  return client.PushTaskResult(req);
}

}  // namespace cmd
