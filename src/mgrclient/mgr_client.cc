/*
 * Implements the manager client's four operations on top of exchange. Each operation encodes its
 * request and posts it to endpoint_ plus a fixed path through the client's own HttpClient. It then
 * judges the outcome: a transport or decode error passes through, and a status of 400 or more
 * becomes an error carrying the body. PullTask additionally takes the task out of the envelope
 * data through taskFromPullData.
 */
#include "mgrclient/mgr_client.h"

#include <utility>

#include "base/json_read.h"
#include "base/json_writer.h"

namespace mgrclient {
namespace {

constexpr std::chrono::seconds kAttemptTimeout{120};
// 32 << 20 bytes is 32 MiB.
constexpr size_t kMaxAnswerBytes = size_t{32} << 20;

base::Status judge(const base::Result<Answer>& answer, const char* format) {
  if (!answer) return base::fail(answer.error());
  // Only 400 and above fail, so a 3xx or a 204 counts as success.
  if (answer->http.status >= 400) {
    // The format string is only known at run time, hence fmt::runtime; its single {} takes the
    // answer body.
    return base::fail(fmt::format(fmt::runtime(format), answer->http.body));
  }
  return {};
}

constexpr const char kNot200[] = "response not 200, message is {}";

}  // namespace

platform::HttpOptions mgrHttpOptions() {
  platform::HttpOptions o;
  o.totalTimeout = kAttemptTimeout;
  o.maxBodyBytes = kMaxAnswerBytes;
  return o;
}

MgrClient::MgrClient(std::string endpoint, MgrClientOptions options)
    : endpoint_(std::move(endpoint)),
      client_(std::make_unique<platform::HttpClient>(std::move(options.http))),
      exchange_(std::move(options.exchange)) {}

base::Result<Answer> MgrClient::post(const char* path, const std::string& body) {
  // The lambda holds a reference to the HttpClient, which stays alive because exchange returns
  // before post does.
  platform::HttpClient& client = *client_;
  return exchange([&client](const platform::HttpRequest& r) { return client.perform(r); },
                  endpoint_ + path, body, exchange_);
}

base::Status MgrClient::Register(const RegisterAgentRequest& request) {
  return judge(post(kRegisterPath, encodeRequest(request)), kNot200);
}

base::Status MgrClient::Heartbeat(const HeartbeatRequest& request) {
  return judge(post(kHeartbeatPath, encodeRequest(request)), kNot200);
}

base::Status MgrClient::PushTaskResult(const PushTaskResultRequest& request) {
  // The manager's historical spelling, kept as clients match on it.
  return judge(post(kPushTaskPath, encodeRequest(request)), "resonse not 200, message is {}");
}

base::Result<Task> MgrClient::PullTask(const PullTaskRequest& request) {
  auto answer = post(kPullTaskPath, encodeRequest(request));
  if (auto s = judge(answer, kNot200); !s) return base::fail(s.error());
  return taskFromPullData(answer->envelope.Data);
}

base::Result<Task> taskFromPullData(const nlohmann::json& data) {
  // Every step past the "task" lookup wraps its cause with a fixed prefix, so the caller sees
  // which of re-encoding, re-parsing or decoding failed.
  if (!data.is_object()) return base::fail("process pull task response error");
  const auto& object = data.get_ref<const nlohmann::json::object_t&>();
  const auto it = object.find("task");
  if (it == object.end()) return base::fail("response content not contain task");
  // Through text once more, as a generic value: numbers become 64-bit floats
  // on the way, and the task is then read with the usual rules.
  auto text = base::encodeJsonValue(it->second);
  if (!text) return base::wrap(text.error(), "marshal responase task error");
  auto value = base::parseJson(*text);
  if (!value) return base::wrap(value.error(), "unmarshal response task error");
  auto task = decodeTask(*value);
  if (!task) return base::wrap(task.error(), "unmarshal response task error");
  return task;
}

// The client is built with default options, and so with mgrHttpOptions.
MgrClient NewMgrClient(std::string endpoint) { return MgrClient(std::move(endpoint)); }

}  // namespace mgrclient
