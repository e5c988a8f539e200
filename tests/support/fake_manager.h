// A manager for tests: 127.0.0.1 on a free port, answering POSTs to
//   /v1/ollama/register, /v1/ollama/heartbeat, /v1/ollama/tasks/pull and
//   /v1/ollama/tasks/push
// (also when the path starts with extra slashes, "//v1/..."), remembering
// every request with its raw body and headers, and checking every signature
// the way the real manager does: from the identity text in the body alone,
// over exactly the signed bytes of that request (reward address + decimal
// timestamp; decimal timestamp; SHA-256 of the raw "task" member text).
//
// By default each answer is 200 with a JSON envelope
//   {"code":0,"msg":"success","requestID":"req-N","data":null}
// a pull hands out the next added task as {"data":{"task":<task>}}, or
// {"data":{}} when none is left, and a request whose signature does not
// verify gets 401. Answers can be scripted per path: status, content type,
// body, a delay, a body cut off midway.
//
// Thread-safe: the server runs on its own threads while the test changes
// the plan and reads the record.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace httplib {
class Server;
}

namespace testsupport {

inline constexpr const char kMgrRegisterPath[] = "/v1/ollama/register";
inline constexpr const char kMgrHeartbeatPath[] = "/v1/ollama/heartbeat";
inline constexpr const char kMgrPullPath[] = "/v1/ollama/tasks/pull";
inline constexpr const char kMgrPushPath[] = "/v1/ollama/tasks/push";

struct ManagerAnswer {
  int status = 200;
  std::string contentType = "application/json";
  std::string body;                    // sent as it is (nothing for a 204)
  std::chrono::milliseconds delay{0};  // before answering
  bool closeMidBody = false;           // announce the full length, send half, hang up
};

struct ManagerRequest {
  std::string method;
  std::string path;  // as received, "//v1/..." included
  std::string body;  // raw bytes
  std::vector<std::pair<std::string, std::string>> headers;
  nlohmann::json json;  // the parsed body; null when it is not JSON

  // The signature check over the bytes this request signs.
  bool signatureValid = false;
  std::string signedBytes;                         // what was verified (a push: the 32-byte digest)
  std::string verifyError;                         // why the check failed; empty when valid
  std::string taskText;                            // a push: the raw text of the "task" member
  std::chrono::steady_clock::time_point received;  // when its body was in

  // The first header of that name (any case), or "".
  std::string header(const std::string& name) const;
};

class FakeManager {
 public:
  FakeManager();
  ~FakeManager();
  FakeManager(const FakeManager&) = delete;
  FakeManager& operator=(const FakeManager&) = delete;

  int port() const { return port_; }
  std::string endpoint() const;  // "http://127.0.0.1:PORT"

  // The answer to every later request to `path` (one of the four paths).
  void setAnswer(const std::string& path, ManagerAnswer answer);
  // A one-off answer; queued ones go first, in order, before the standing
  // answer or a task.
  void queueAnswer(const std::string& path, ManagerAnswer answer);
  // A task for a later pull (its JSON text, placed under "task" as it is).
  void addTask(std::string taskJson);
  // Whether a request that fails the signature check gets 401 (default true).
  void setRequireValidSignature(bool require);

  std::vector<ManagerRequest> requests() const;
  // Requests to `path`, extra leading slashes ignored.
  std::vector<ManagerRequest> requestsTo(const std::string& path) const;
  int count(const std::string& path) const;
  // Waits until `path` has seen at least `n` requests.
  bool waitForCount(const std::string& path, int n, std::chrono::milliseconds timeout) const;

  // The raw text of a top-level member of a JSON object text (`"task"` of a
  // push body), or "" when there is none. Pure.
  static std::string rawMemberText(const std::string& body, const std::string& key);

 private:
  void handle(const std::string& path, ManagerRequest request, void* response);
  void check(const std::string& path, ManagerRequest& request) const;
  void sleepUnlessStopping(std::chrono::milliseconds delay);

  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;

  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  bool stopping_ = false;
  bool requireValid_ = true;
  int served_ = 0;
  std::vector<ManagerRequest> requests_;
  std::map<std::string, ManagerAnswer> standing_;
  std::map<std::string, std::deque<ManagerAnswer>> queued_;
  std::deque<std::string> tasks_;
};

}  // namespace testsupport
