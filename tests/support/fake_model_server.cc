#include "tests/support/fake_model_server.h"

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <memory>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace testsupport {
namespace {

bool equalFold(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

RecordedRequest toRecord(const httplib::Request& req) {
  RecordedRequest r{req.method, req.path, req.body, {}};
  for (const auto& [k, v] : req.headers) r.headers.emplace_back(k, v);
  return r;
}

void answer(const ReplyPlan& plan, httplib::Response& res) {
  res.status = plan.status;
  if (!plan.breakOff) {
    res.set_content(plan.body, plan.contentType.c_str());
    return;
  }
  auto half = std::make_shared<std::string>(plan.body.substr(0, plan.body.size() / 2));
  res.set_content_provider(
      plan.body.size(), plan.contentType.c_str(),
      [half](size_t offset, size_t, httplib::DataSink& sink) {
        if (offset == 0 && !half->empty()) sink.write(half->data(), half->size());
        return false;  // hang up before the rest
      });
}

}  // namespace

std::string RecordedRequest::header(const std::string& name) const {
  for (const auto& [k, v] : headers) {
    if (equalFold(k, name)) return v;
  }
  return "";
}

FakeModelServer::FakeModelServer() : server_(std::make_unique<httplib::Server>()) {
  pull_ = typicalPull();
  server_->Get("/api/tags", [this](const httplib::Request& req, httplib::Response& res) {
    record(toRecord(req));
    std::lock_guard lock(mu_);
    if (rawTags_) return answer(tags_, res);
    nlohmann::json models = nlohmann::json::array();
    for (const auto& name : models_) {
      models.push_back({{"name", name},
                        {"model", name},
                        {"modified_at", "2024-05-01T10:00:00.123456789+08:00"},
                        {"size", 2176178913},
                        {"digest", "a2c89ceaed85371d0b8a2b8e1f0a3b1c"},
                        {"details",
                         {{"parent_model", ""},
                          {"format", "gguf"},
                          {"family", "phi3"},
                          {"families", {"phi3"}},
                          {"parameter_size", "3.8B"},
                          {"quantization_level", "Q4_0"}}}});
    }
    res.set_content(nlohmann::json{{"models", models}}.dump(), "application/json");
  });

  server_->Post("/api/pull", [this](const httplib::Request& req, httplib::Response& res) {
    record(toRecord(req));
    PullPlan plan;
    {
      std::lock_guard lock(mu_);
      plan = pull_;
    }
    const bool hasError = std::any_of(plan.lines.begin(), plan.lines.end(), [](const std::string& l) {
      return l.find("\"error\"") != std::string::npos;
    });
    if (plan.status < 400 && !plan.breakOff && !hasError && plan.addModel) {
      const auto body = nlohmann::json::parse(req.body, nullptr, false);
      if (body.is_object() && body.value("model", "") != "") {
        std::lock_guard lock(mu_);
        models_.push_back(body["model"].get<std::string>());
      }
    }
    res.status = plan.status;
    auto lines = std::make_shared<std::vector<std::string>>(plan.lines);
    const bool breakOff = plan.breakOff;
    res.set_chunked_content_provider(
        "application/x-ndjson", [lines, breakOff](size_t, httplib::DataSink& sink) {
          for (const auto& l : *lines) {
            const std::string chunk = l + "\n";
            if (!sink.write(chunk.data(), chunk.size())) return false;
          }
          if (breakOff) return false;  // no closing chunk: the stream breaks off
          sink.done();
          return true;
        });
  });

  server_->Post("/api/generate", [this](const httplib::Request& req, httplib::Response& res) {
    record(toRecord(req));
    std::function<void()> before;
    {
      std::lock_guard lock(mu_);
      before = beforeGenerate_;
    }
    if (before) before();
    std::lock_guard lock(mu_);
    answer(generate_, res);
  });

  port_ = server_->bind_to_any_port("127.0.0.1");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // stop() before the accept loop has started would be lost, and the
  // destructor would wait for ever.
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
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
  const std::string layer = R"("status":"pulling 3e38718d00bb","digest":"sha256:3e38718d00bb","total":2300000000)";
  PullPlan p;
  p.lines = {
      R"({"status":"pulling manifest"})",
      "{" + layer + "}",
      "{" + layer + R"(,"completed":50000000})",
      "{" + layer + R"(,"completed":150000000})",
      "{" + layer + R"(,"completed":249999999})",
      "{" + layer + R"(,"completed":2300000000})",
      R"({"status":"verifying sha256 digest"})",
      R"({"status":"writing manifest"})",
      R"({"status":"success"})",
  };
  return p;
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
  nlohmann::ordered_json j = {
      {"model", "phi3:latest"},
      {"created_at", "2024-05-01T02:00:00.5Z"},
      {"response", response},
      {"done", true},
      {"context", {1, 2, 3}},
      {"total_duration", promptEvalDuration + evalDuration + 1000000},
      {"load_duration", 1000000},
      {"prompt_eval_count", promptEvalCount},
      {"prompt_eval_duration", promptEvalDuration},
      {"eval_count", evalCount},
      {"eval_duration", evalDuration},
  };
  return j.dump();
}

void FakeModelServer::record(const RecordedRequest& r) {
  std::lock_guard lock(mu_);
  requests_.push_back(r);
}

std::vector<RecordedRequest> FakeModelServer::requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

int FakeModelServer::count(const std::string& path) const {
  std::lock_guard lock(mu_);
  return static_cast<int>(std::count_if(requests_.begin(), requests_.end(),
                                        [&](const RecordedRequest& r) { return r.path == path; }));
}

}  // namespace testsupport
