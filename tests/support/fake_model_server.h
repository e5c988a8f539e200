// A model server for tests: 127.0.0.1 on a free port, answering
//   GET  /api/tags      with a model list (or a set status and body),
//   POST /api/pull      with NDJSON progress lines sent one chunk each (or a
//                       set status, error lines, a stream cut off early),
//   POST /api/generate  with one JSON reply (or a set status and body, or an
//                       answer cut off midway),
// and remembering every request. Thread-safe: the server runs on its own
// threads while the test changes the plan.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
}

namespace testsupport {

struct RecordedRequest {
  std::string method;
  std::string path;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;

  // The first header of that name (any case), or "".
  std::string header(const std::string& name) const;
};

struct PullPlan {
  int status = 200;
  std::vector<std::string> lines;  // each sent with "\n" as its own chunk
  bool breakOff = false;           // close the connection after the lines
  bool addModel = true;            // a pull without error lines adds the model
};

struct ReplyPlan {
  int status = 200;
  std::string body;
  std::string contentType = "application/json";
  bool breakOff = false;  // announce the full length, send half, hang up
};

class FakeModelServer {
 public:
  FakeModelServer();
  ~FakeModelServer();
  FakeModelServer(const FakeModelServer&) = delete;
  FakeModelServer& operator=(const FakeModelServer&) = delete;

  int port() const { return port_; }
  std::string hostPort() const;  // "127.0.0.1:PORT"
  std::string url() const;       // "http://127.0.0.1:PORT"

  // A 200 list reply naming these models.
  void setModels(std::vector<std::string> names);
  // Any other answer to /api/tags.
  void setTagsReply(ReplyPlan plan);

  void setPullPlan(PullPlan plan);
  // A typical successful pull: manifest, download progress up to 2.3 GB,
  // digest check, "success".
  static PullPlan typicalPull();

  void setGenerateReply(ReplyPlan plan);
  // Called on the server's thread before each generate reply is sent: a slow
  // generation, held for as long as the call blocks. The real server answers a
  // non-streamed generate once, after the whole text is produced ("stream":
  // false returns a single response object, docs/api.md), so the client sees
  // nothing until then.
  void setBeforeGenerate(std::function<void()> wait);
  // A generate reply body with the given text, counts and durations (ns).
  static std::string generateBody(const std::string& response, int64_t promptEvalCount,
                                  int64_t promptEvalDuration, int64_t evalCount,
                                  int64_t evalDuration);

  std::vector<RecordedRequest> requests() const;
  // How many requests went to `path`.
  int count(const std::string& path) const;

 private:
  void record(const RecordedRequest& r);

  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;

  mutable std::mutex mu_;
  std::vector<std::string> models_;
  bool rawTags_ = false;
  ReplyPlan tags_;
  PullPlan pull_;
  ReplyPlan generate_;
  std::function<void()> beforeGenerate_;
  std::vector<RecordedRequest> requests_;
};

}  // namespace testsupport
