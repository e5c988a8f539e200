/*
 * Runs a scripted model server over HTTP on loopback with four routes. The tag list is built from
 * model names unless a scripted reply replaces it, and the version reply is fixed. A pull streams
 * newline-delimited JSON lines and adds the model to the list when the stream shows success. A
 * generate reply may first run a test hook. Every request is recorded under the mutex, and each
 * handler copies its plan under the lock before replying. Static builders make typical pull
 * streams, error lines and generate bodies that leave out empty members.
 */
#include "tests/support/fake_model_server.h"

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <memory>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/json_writer.h"
#include "base/strings.h"

namespace testsupport {
namespace {

// Copies method, path, body and each header pair, keeping repeated headers as separate entries.
RecordedRequest toRecord(const httplib::Request& req) {
  RecordedRequest r{req.method, req.path, req.body, {}};
  for (const auto& [k, v] : req.headers) r.headers.emplace_back(k, v);
  return r;
}

// Go's net/http buffers a reply and sends it with Content-Length when it
// fits in 2048 bytes; a longer one goes out with chunked transfer encoding.
constexpr size_t kChunkingThreshold = 2048;

void answer(const ReplyPlan& plan, httplib::Response& res) {
  res.status = plan.status;
  if (plan.breakOff) {
    // The reply announces the full length but sends only the first half, for example 3 of 7 bytes,
    // and then closes.
    auto half = std::make_shared<std::string>(plan.body.substr(0, plan.body.size() / 2));
    res.set_content_provider(plan.body.size(), plan.contentType.c_str(),
                             [half](size_t offset, size_t, httplib::DataSink& sink) {
                               if (offset == 0 && !half->empty())
                                 sink.write(half->data(), half->size());
                               return false;  // hang up before the rest
                             });
    return;
  }
  // A body of exactly 2048 bytes still goes out with Content-Length; at 2049 bytes it switches to
  // chunked.
  if (plan.body.size() <= kChunkingThreshold) {
    res.set_content(plan.body, plan.contentType.c_str());
    return;
  }
  auto body = std::make_shared<std::string>(plan.body);
  res.set_chunked_content_provider(plan.contentType.c_str(),
                                   [body](size_t, httplib::DataSink& sink) {
                                     // Go flushes its 4096-byte write buffer as one chunk.
                                     for (size_t at = 0; at < body->size(); at += 4096) {
                                       // A 5000-byte body goes out as chunks of 4096 and 904
                                       // bytes, and a failed write stops the stream without its
                                       // closing chunk.
                                       const size_t n = std::min<size_t>(4096, body->size() - at);
                                       if (!sink.write(body->data() + at, n)) return false;
                                     }
                                     sink.done();
                                     return true;
                                   });
}

// Layers of the made-up phi3:latest manifest: digest and size.
struct Layer {
  const char* digest;
  int64_t size;
};
// The digests are used only as text, while the sizes feed the progress totals and the size in the
// tag list.
constexpr Layer kModelLayer{"eb5b91914340f428c7925f6f62f96f0b1089ba9231a16c1fe9b37953412f201f",
                            2176178913};
constexpr Layer kSmallLayers[] = {
    {"f7f037b12ee4a85db264300130276710d9c67bb8622ad5b8db745b5cdaee1cd8", 1084},
    {"847913619571b9d9d3c71988ab01284fb15b6599f76f6041353d6bbc782f854a", 148},
    {"c248ffed4e45d801b48c947e3f983f31a203ffd3adeec727653b234ef165aef8", 78},
};

// One progress line (api.ProgressResponse): status, digest, total, and
// completed only once above zero (all but status are `omitempty`); the status
// names the layer by the first 12 hex digits of its digest (server/download.go).
std::string progressLine(const Layer& layer, int64_t completed) {
  base::JsonWriter w;
  w.beginObject()
      .key("status")
      .string(fmt::format("pulling {}", std::string_view(layer.digest).substr(0, 12)))
      .key("digest")
      .string(fmt::format("sha256:{}", layer.digest))
      .key("total")
      .integer(layer.size);
  // A layer that has not started leaves out completed, so progressLine(layer, 0) gives only
  // status, digest and total; its status is "pulling " followed by the first 12 characters of the
  // digest.
  if (completed > 0) w.key("completed").integer(completed);
  w.endObject();
  return w.take();
}

std::string statusLine(std::string_view status) {
  base::JsonWriter w;
  w.beginObject().key("status").string(status).endObject();
  return w.take();
}

std::string errorLine(std::string_view message) {
  base::JsonWriter w;
  w.beginObject().key("error").string(message).endObject();
  return w.take();
}

// The model layer's lines up to `completed` values given.
std::vector<std::string> downloadLines(std::initializer_list<int64_t> completed) {
  // Every stream opens with the manifest status and a zero progress line, so
  // downloadLines({50000000, 150000000}) returns those two lines followed by two lines carrying
  // those completed values.
  std::vector<std::string> lines = {statusLine("pulling manifest"), progressLine(kModelLayer, 0)};
  for (int64_t c : completed) lines.push_back(progressLine(kModelLayer, c));
  return lines;
}

}  // namespace

std::string RecordedRequest::header(const std::string& name) const {
  for (const auto& [k, v] : headers) {
    if (base::asciiEqualFold(k, name)) return v;
  }
  return "";
}

FakeModelServer::FakeModelServer() : server_(std::make_unique<httplib::Server>()) {
  pull_ = typicalPull();
  server_->Get("/api/tags", [this](const httplib::Request& req, httplib::Response& res) {
    // record takes the mutex itself and is called before this handler locks, since std::mutex is
    // not recursive.
    record(toRecord(req));
    std::lock_guard lock(mu_);
    // A scripted tags reply is used until setModels clears rawTags_; otherwise the list is built
    // from the current names with status 200.
    if (rawTags_) return answer(tags_, res);
    answer(ReplyPlan{200, tagsBody(models_)}, res);
  });

  server_->Get("/api/version", [this](const httplib::Request& req, httplib::Response& res) {
    record(toRecord(req));
    // The version reply is fixed and takes no plan.
    res.set_content(R"({"version":"0.17.4"})", kOllamaJson);
  });

  server_->Post("/api/pull", [this](const httplib::Request& req, httplib::Response& res) {
    record(toRecord(req));
    PullPlan plan;
    {
      std::lock_guard lock(mu_);
      // The plan is copied, so a setPullPlan during a long stream does not change the lines being
      // sent.
      plan = pull_;
    }
    const bool hasError =
        std::any_of(plan.lines.begin(), plan.lines.end(),
                    [](const std::string& l) { return l.find("\"error\"") != std::string::npos; });
    // A model is added only when the stream would succeed: status below 400, not cut off, and no
    // line containing an "error" key; a body without a non-empty "model" string adds nothing.
    if (plan.status < 400 && !plan.breakOff && !hasError && plan.addModel) {
      const auto body = nlohmann::json::parse(req.body, nullptr, false);
      if (body.is_object() && body.value("model", "") != "") {
        std::lock_guard lock(mu_);
        // Added names accumulate, duplicates included, and appear in the tag list only while no
        // scripted tags reply is set.
        models_.push_back(body["model"].get<std::string>());
      }
    }
    res.status = plan.status;
    auto lines = std::make_shared<std::vector<std::string>>(plan.lines);
    const bool breakOff = plan.breakOff;
    // server/routes.go streamResponse: one json.Marshal'd object and "\n"
    // per write, flushed at once (gin's c.Stream).
    res.set_chunked_content_provider("application/x-ndjson",
                                     [lines, breakOff](size_t, httplib::DataSink& sink) {
                                       for (const auto& l : *lines) {
                                         const std::string chunk = l + "\n";
                                         if (!sink.write(chunk.data(), chunk.size())) return false;
                                       }
                                       if (breakOff)
                                         return false;  // no closing chunk: the stream breaks off
                                       sink.done();
                                       return true;
                                     });
  });

  server_->Post("/api/generate", [this](const httplib::Request& req, httplib::Response& res) {
    record(toRecord(req));
    std::function<void()> before;
    {
      std::lock_guard lock(mu_);
      // The hook is copied under the lock and called outside it, so a hook that blocks on the test
      // does not stall recording or the setters.
      before = beforeGenerate_;
    }
    if (before) before();
    std::lock_guard lock(mu_);
    // The reply is built under the lock, so a concurrent setGenerateReply takes effect only from
    // the next request on.
    answer(generate_, res);
  });

  port_ = server_->bind_to_any_port("127.0.0.1");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // stop() before the accept loop has started would be lost, and the
  // destructor would wait for ever.
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // The default reply's total_duration is 130000000 + 6000000000 + 1000000 of load time, which is
  // 6131000000.
  generate_.body = generateBody("Hello!", 26, 130000000, 300, 6000000000);
}

FakeModelServer::~FakeModelServer() {
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

std::string FakeModelServer::hostPort() const { return fmt::format("127.0.0.1:{}", port_); }
std::string FakeModelServer::url() const { return "http://" + hostPort(); }

void FakeModelServer::setModels(std::vector<std::string> names) {
  std::lock_guard lock(mu_);
  // Replacing the names also drops any scripted tags reply.
  models_ = std::move(names);
  rawTags_ = false;
}

void FakeModelServer::setTagsReply(ReplyPlan plan) {
  std::lock_guard lock(mu_);
  tags_ = std::move(plan);
  rawTags_ = true;
}

void FakeModelServer::setPullPlan(PullPlan plan) {
  std::lock_guard lock(mu_);
  pull_ = std::move(plan);
}

PullPlan FakeModelServer::typicalPull() {
  PullPlan p;
  // The five completed values give seven model-layer lines; with one line per small layer and
  // three closing statuses the typical stream has 13 lines, ending in "success".
  p.lines = downloadLines({50000000, 150000000, 249999999, 1200000000, 2150000000});
  for (const Layer& small : kSmallLayers) p.lines.push_back(progressLine(small, 0));
  for (const char* status : {"verifying sha256 digest", "writing manifest", "success"}) {
    p.lines.push_back(statusLine(status));
  }
  return p;
}

PullPlan FakeModelServer::unknownModelPull() {
  // server/images.go: pullModelManifest fails on the registry's 404 with
  // "pull model manifest: file does not exist"; the handler has already
  // sent status 200 with its first line, so the error is a line too.
  return PullPlan{
      200, {statusLine("pulling manifest"), errorLine("pull model manifest: file does not exist")}};
}

PullPlan FakeModelServer::brokenDownloadPull() {
  // server/download.go gives up on a part after maxRetries (6) failures:
  // fmt.Errorf("%w: %w", errMaxRetriesExceeded, err).
  PullPlan p{200, downloadLines({50000000, 150000000})};
  p.lines.push_back(errorLine("max retries exceeded: unexpected EOF"));
  return p;
}

ReplyPlan FakeModelServer::errorReply(int status, const std::string& message) {
  // The body is {"error":message} with the status as given, so errorReply(404, "x") sends 404 with
  // {"error":"x"}.
  return ReplyPlan{status, errorLine(message)};
}

std::string FakeModelServer::tagsBody(const std::vector<std::string>& names) {
  // api.ListResponse of api.ListModelResponse: name, model, modified_at (the
  // manifest file's time, local, to the nanosecond), size, digest (bare
  // hex), details (never left out), capabilities.
  base::JsonWriter w;
  w.beginObject().key("models").beginArray();
  for (const std::string& name : names) {
    // Every entry is the same apart from name and model, and its size is the sum of all four layer
    // sizes, so the listed size matches the pull's layers.
    w.beginObject()
        .key("name")
        .string(name)
        .key("model")
        .string(name)
        .key("modified_at")
        .string("2024-05-01T10:00:00.123456789+08:00")
        .key("size")
        .integer(kModelLayer.size + 1084 + 148 + 78)
        .key("digest")
        .string("4f22229279387fc3dc1ef2ec1e1b62a41f6c3e3f1bb2e2c8dc9bd3e8c7b5c1a6")
        .key("details")
        .beginObject()
        .key("parent_model")
        .string("")
        .key("format")
        .string("gguf")
        .key("family")
        .string("phi3")
        .key("families")
        .beginArray()
        .string("phi3")
        .endArray()
        .key("parameter_size")
        .string("3.8B")
        .key("quantization_level")
        .string("Q4_0")
        .endObject()
        .key("capabilities")
        .beginArray()
        .string("completion")
        .endArray()
        .endObject();
  }
  w.endArray().endObject();
  return w.take();
}

void FakeModelServer::setGenerateReply(ReplyPlan plan) {
  std::lock_guard lock(mu_);
  generate_ = std::move(plan);
}

void FakeModelServer::setBeforeGenerate(std::function<void()> wait) {
  std::lock_guard lock(mu_);
  beforeGenerate_ = std::move(wait);
}

std::string FakeModelServer::generateBody(const std::string& response, int64_t promptEvalCount,
                                          int64_t promptEvalDuration, int64_t evalCount,
                                          int64_t evalDuration) {
  GenerateShape g;
  g.response = response;
  g.loadDuration = 1000000;
  // The total adds the fixed 1000000 load time to both eval durations.
  g.totalDuration = promptEvalDuration + evalDuration + g.loadDuration;
  g.promptEvalCount = promptEvalCount;
  g.promptEvalDuration = promptEvalDuration;
  g.evalCount = evalCount;
  g.evalDuration = evalDuration;
  return generateBody(g);
}

std::string FakeModelServer::generateBody(const GenerateShape& g) {
  // api.GenerateResponse: model, created_at, response, done, done_reason
  // (omitempty), context (omitempty), then the embedded api.Metrics, each
  // member omitempty.
  base::JsonWriter w;
  w.beginObject()
      .key("model")
      .string(g.model)
      .key("created_at")
      .string(g.createdAt)
      .key("response")
      .string(g.response)
      .key("done")
      .boolean(true);
  // done is always true; done_reason and context appear only when non-empty.
  if (!g.doneReason.empty()) w.key("done_reason").string(g.doneReason);
  if (!g.context.empty()) {
    w.key("context").beginArray();
    for (int64_t token : g.context) w.integer(token);
    w.endArray();
  }
  const std::pair<const char*, int64_t> metrics[] = {
      {"total_duration", g.totalDuration},
      {"load_duration", g.loadDuration},
      {"prompt_eval_count", g.promptEvalCount},
      {"prompt_eval_duration", g.promptEvalDuration},
      {"eval_count", g.evalCount},
      {"eval_duration", g.evalDuration},
  };
  for (const auto& [key, value] : metrics) {
    // A metric of exactly 0 is left out, so a shape with evalCount 0 has no eval_count member.
    if (value != 0) w.key(key).integer(value);
  }
  w.endObject();
  return w.take();
}

void FakeModelServer::record(const RecordedRequest& r) {
  std::lock_guard lock(mu_);
  requests_.push_back(r);
}

// Returns a copy, so the test can inspect it while the server keeps recording.
std::vector<RecordedRequest> FakeModelServer::requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

int FakeModelServer::count(const std::string& path) const {
  std::lock_guard lock(mu_);
  // Paths are compared exactly, so requests sent with extra leading slashes do not count here.
  return static_cast<int>(std::count_if(requests_.begin(), requests_.end(),
                                        [&](const RecordedRequest& r) { return r.path == path; }));
}

}  // namespace testsupport
