// The manager API client: four operations, each one POST of a request record
// to endpoint + path (no "/" added or removed) through its own HTTP client.
// Make a new MgrClient for every operation: its cookies and connection live
// as long as it does. Not thread-safe; each thread makes its own.
#pragma once

#include <memory>
#include <string>

#include "base/error.h"
#include "mgrclient/exchange.h"
#include "mgrclient/wire.h"
#include "platform/http.h"

namespace mgrclient {

inline constexpr const char kRegisterPath[] = "/v1/ollama/register";
inline constexpr const char kHeartbeatPath[] = "/v1/ollama/heartbeat";
inline constexpr const char kPullTaskPath[] = "/v1/ollama/tasks/pull";
inline constexpr const char kPushTaskPath[] = "/v1/ollama/tasks/push";

// The HTTP settings of the manager client: the HttpOptions defaults (30 s
// connect, 30 s keep-alive, 10 redirects, gzip, cookies), each try bounded at
// 120 s in all and the answer's body at 32 MiB; both count as a try with no
// answer.
platform::HttpOptions mgrHttpOptions();

struct MgrClientOptions {
  platform::HttpOptions http = mgrHttpOptions();
  ExchangeOptions exchange;
};

class MgrClient {
 public:
  explicit MgrClient(std::string endpoint, MgrClientOptions options = {});

  // Each returns the exchange's error unchanged (see exchange.h), or for an
  // answer of status 400 or more "response not 200, message is <body>"
  // (PushTaskResult: "resonse not 200, message is <body>"). Any answer below
  // 400 is a success; the envelope's code and msg are not examined.
  base::Status Register(const RegisterAgentRequest& request);
  base::Status Heartbeat(const HeartbeatRequest& request);
  base::Status PushTaskResult(const PushTaskResultRequest& request);

  // The task under "task" in the envelope's data. Errors, besides the ones
  // above: "process pull task response error" (data not an object, including
  // after a 204 or a non-JSON answer), "response content not contain task",
  // "marshal responase task error: <cause>", "unmarshal response task error:
  // <cause>". The task goes through JSON once more, every number as a 64-bit
  // float, so integers past 2^53 arrive rounded.
  base::Result<Task> PullTask(const PullTaskRequest& request);

  const std::string& endpoint() const { return endpoint_; }

 private:
  base::Result<Answer> post(const char* path, const std::string& body);

  std::string endpoint_;
  std::unique_ptr<platform::HttpClient> client_;
  ExchangeOptions exchange_;
};

// A client for the manager at `endpoint` with the standard settings.
MgrClient NewMgrClient(std::string endpoint);

// The task of a pull answer's envelope data (the steps of PullTask after the
// exchange). Pure; exposed for tests.
base::Result<Task> taskFromPullData(const nlohmann::json& data);

}  // namespace mgrclient
