#include "cmd/signed_requests.h"

#include "base/time.h"
#include "crypto/digest.h"
#include "crypto/identity.h"
#include "crypto/signature.h"
#include "mgrclient/mgr_client.h"

namespace cmd {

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

base::Status registerAgent(const std::string& endpoint, const std::string& keyPath,
                           const std::string& rewardAddress) {
  mgrclient::MgrClient client = mgrclient::NewMgrClient(endpoint);
  mgrclient::RegisterAgentRequest req;
  auto identity = crypto::GetIdentity(keyPath);
  if (!identity) return base::fail(identity.error());
  req.Identity = *identity;
  req.Timestamp = base::unixNow();
  req.RewardAddress = rewardAddress;
  auto signature = crypto::SignBase64(keyPath, req.RewardAddress + std::to_string(req.Timestamp));
  if (!signature) return base::fail(signature.error());
  req.Signature = *signature;
  return client.Register(req);
}

base::Status reportHeartbeat(const std::string& keyPath, const std::string& endpoint) {
  mgrclient::MgrClient client = mgrclient::NewMgrClient(endpoint);
  mgrclient::HeartbeatRequest req;
  auto identity = crypto::GetIdentity(keyPath);
  if (!identity) return base::fail(identity.error());
  req.Identity = *identity;
  req.Timestamp = base::unixNow();
  auto signature = crypto::SignBase64(keyPath, std::to_string(req.Timestamp));
  if (!signature) return base::fail(signature.error());
  req.Signature = *signature;
  return client.Heartbeat(req);
}

base::Result<task::Task> getTask(const std::string& keyPath, const std::string& endpoint) {
  mgrclient::MgrClient client = mgrclient::NewMgrClient(endpoint);
  mgrclient::PullTaskRequest req;
  auto identity = crypto::GetIdentity(keyPath);
  if (!identity) return base::fail(identity.error());
  req.Identity = *identity;
  req.Timestamp = base::unixNow();
  auto signature = crypto::SignBase64(keyPath, std::to_string(req.Timestamp));
  if (!signature) return base::fail(signature.error());
  req.Signature = *signature;
  auto wire = client.PullTask(req);
  if (!wire) return base::fail(wire.error());
  return toLocalTask(*wire);
}

base::Status pushTaskResult(const std::string& keyPath, const std::string& endpoint,
                            const task::Task& task) {
  mgrclient::MgrClient client = mgrclient::NewMgrClient(endpoint);
  mgrclient::PushTaskResultRequest req;
  auto identity = crypto::GetIdentity(keyPath);
  if (!identity) return base::fail(identity.error());
  req.Identity = *identity;
  req.Task = toWireTask(task);
  req.Timestamp = base::unixNow();
  // encodeRequest writes the task with the same encoder, so the manager can
  // recompute this digest from the "task" member as received.
  const auto digest = crypto::sha256(mgrclient::encodeTask(req.Task));
  auto signature = crypto::SignBase64(
      keyPath, std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
  if (!signature) return base::fail(signature.error());
  req.Signature = *signature;
  return client.PushTaskResult(req);
}

}  // namespace cmd
