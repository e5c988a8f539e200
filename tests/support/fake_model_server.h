// A model server for tests: 127.0.0.1 on a free port, answering with the
// bytes a current Ollama server sends (server/routes.go, api/types.go and
// docs/api.md in Ollama's source):
//   GET  /api/tags      a model list (or a set status and body),
//   GET  /api/version   {"version":"0.17.4"},
//   POST /api/pull      NDJSON progress lines sent one chunk each (or a set
//                       status, error lines, a stream cut off early),
//   POST /api/generate  one JSON reply (or a set status and body, or an
//                       answer cut off midway),
// and remembering every request. JSON is written as Go's encoding/json
// writes it (compact, members in struct order, `omitempty` members left out
// when zero, < > & U+2028 U+2029 escaped), with the Content-Type gin sets,
// "application/json; charset=utf-8"; a body over 2048 bytes goes out
// chunked, as Go's net/http sends a reply whose length it does not know
// before its buffer fills. Thread-safe: the server runs on its own threads
// while the test changes the plan.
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

// The Content-Type of Ollama's JSON replies (gin's c.JSON).
inline constexpr char kOllamaJson[] = "application/json; charset=utf-8";

struct ReplyPlan {
  int status = 200;
  std::string body;
  std::string contentType = kOllamaJson;
  bool breakOff = false;  // announce the full length, send half, hang up
};

// One non-streamed generate reply (api.GenerateResponse): `done_reason`,
// `context` and each count and duration are left out when empty or zero.
struct GenerateShape {
  std::string model = "phi3:latest";
  std::string createdAt = "2024-05-01T02:00:00.512345678Z";  // UTC, as the server writes it
  std::string response;
  std::string doneReason = "stop";
  std::vector<int64_t> context = {32010, 29871, 13, 12148, 32007, 32001};
  int64_t totalDuration = 0;
  int64_t loadDuration = 0;
  int64_t promptEvalCount = 0;
  int64_t promptEvalDuration = 0;
  int64_t evalCount = 0;
  int64_t evalDuration = 0;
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
  // A pull of phi3:latest as Ollama streams it: "pulling manifest", the
  // model layer's progress in steps (the last below 100 %, as the 60 ms
  // ticker of the download rarely fires right at the end), one line for
  // each small layer, "verifying sha256 digest", "writing manifest",
  // "success". Prints "Progress: " at 150000000, 1200000000 and 2150000000
  // of 2176178913.
  static PullPlan typicalPull();
  // An unknown model: status 200, "pulling manifest", then
  // {"error":"pull model manifest: file does not exist"}.
  static PullPlan unknownModelPull();
  // A download that fails part-way: progress, then
  // {"error":"max retries exceeded: unexpected EOF"}.
  static PullPlan brokenDownloadPull();

  void setGenerateReply(ReplyPlan plan);
  // Called on the server's thread before each generate reply is sent: a slow
  // generation, held for as long as the call blocks. The real server answers a
  // non-streamed generate once, after the whole text is produced ("stream":
  // false returns a single response object, docs/api.md), so the client sees
  // nothing until then.
  void setBeforeGenerate(std::function<void()> wait);
  // A generate reply body with the given text, counts and durations (ns);
  // zero counts and durations are left out, as the server leaves them out.
  static std::string generateBody(const std::string& response, int64_t promptEvalCount,
                                  int64_t promptEvalDuration, int64_t evalCount,
                                  int64_t evalDuration);
  static std::string generateBody(const GenerateShape& shape);
  // {"error":"<message>"} with an error status, as the server answers a
  // request it cannot serve.
  static ReplyPlan errorReply(int status, const std::string& message);
  // The body of GET /api/tags naming these models ({"models":[]} for none).
  static std::string tagsBody(const std::vector<std::string>& names);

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
