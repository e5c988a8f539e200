#include "tools/devmanager/standin_server.h"

#include <httplib.h>

#include <algorithm>
#include <chrono>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/json_read.h"
#include "base/time.h"
#include "tools/devmanager/console.h"
#include "tools/devmanager/listener.h"
#include "tools/devmanager/standin_model.h"

namespace devtools {
namespace {

void say(const std::string& text) { sayLine("model stand-in: " + text); }

void errorReply(httplib::Response& res, int status, const std::string& message) {
  res.status = status;
  res.set_content(errorReplyJson(message), "application/json; charset=utf-8");
}

// The model a pull or generate body names ("model", or the older "name").
std::string modelOf(const nlohmann::json& body) {
  for (const char* key : {"model", "name"}) {
    if (const auto* v = base::findMember(body, key);
        v && v->is_string() && !v->get<std::string>().empty()) {
      return v->get<std::string>();
    }
  }
  return "";
}

}  // namespace

StandinServer::StandinServer(const StandinOptions& options)
    : options_(options), server_(std::make_unique<httplib::Server>()), models_{kStandinModel} {
  server_->Get("/api/tags", [this](const httplib::Request&, httplib::Response& res) { tags(res); });
  server_->Post("/api/pull",
                [this](const httplib::Request& req, httplib::Response& res) { pull(req, res); });
  server_->Post("/api/generate", [this](const httplib::Request& req, httplib::Response& res) {
    generate(req, res);
  });
}

StandinServer::~StandinServer() { stop(); }

base::Result<int> StandinServer::start(const ListenAddress& address) {
  return listenInBackground(*server_, address, thread_);
}

void StandinServer::stop() { stopListening(*server_, thread_); }

bool StandinServer::hasModel(const std::string& name) {
  std::lock_guard lock(mu_);
  return std::find(models_.begin(), models_.end(), name) != models_.end();
}

void StandinServer::tags(httplib::Response& res) {
  std::vector<std::string> models;
  {
    std::lock_guard lock(mu_);
    models = models_;
  }
  say(fmt::format("list models: {}", fmt::join(models, ", ")));
  res.set_content(tagsReplyJson(models, base::nowLocal()), "application/json; charset=utf-8");
}

void StandinServer::pull(const httplib::Request& req, httplib::Response& res) {
  auto body = base::parseJson(req.body);
  if (!body || !body->is_object()) return errorReply(res, 400, "invalid pull request body");
  const std::string model = modelOf(*body);
  if (model.empty()) return errorReply(res, 400, "model is required");
  say(fmt::format("pull {} (made-up progress, nothing is downloaded)", model));
  auto lines = std::make_shared<std::vector<std::string>>(pullProgressLines(model));
  auto next = std::make_shared<size_t>(0);
  res.set_chunked_content_provider(
      "application/x-ndjson", [this, lines, next, model](size_t, httplib::DataSink& sink) {
        if (*next < lines->size()) {
          const std::string line = (*lines)[(*next)++] + "\n";
          // A little time between lines, so that progress shows as progress.
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
          return sink.write(line.data(), line.size());
        }
        {
          std::lock_guard lock(mu_);
          if (std::find(models_.begin(), models_.end(), model) == models_.end()) {
            models_.push_back(model);
          }
        }
        sink.done();
        return true;
      });
}

void StandinServer::generate(const httplib::Request& req, httplib::Response& res) {
  auto body = base::parseJson(req.body);
  if (!body || !body->is_object()) return errorReply(res, 400, "invalid generate request body");
  const std::string model = modelOf(*body);
  if (model.empty()) return errorReply(res, 400, "model is required");
  if (!hasModel(model)) {
    say(fmt::format("generate: model {} not pulled", model));
    return errorReply(res, 404, fmt::format("model '{}' not found, try pulling it first", model));
  }
  std::string prompt;
  if (const auto* p = base::findMember(*body, "prompt"); p && p->is_string())
    prompt = p->get<std::string>();

  const Generation g = generateFor(prompt, options_.tokensPerSecond);
  const auto wait = std::min(std::chrono::milliseconds(g.totalNanos() / 1000000),
                             std::chrono::milliseconds(options_.maxSleepMillis));
  std::this_thread::sleep_for(wait);
  say(
      fmt::format("generate: {} prompt tokens, {} tokens made up, reported as {:.2f} s at {} "
                  "tokens/s (waited {:.2f} s)",
                  g.promptEvalCount, g.evalCount, static_cast<double>(g.totalNanos()) / 1e9,
                  options_.tokensPerSecond, static_cast<double>(wait.count()) / 1e3));
  res.set_content(generateReplyJson(model, g, base::nowLocal()), "application/json; charset=utf-8");
}

}  // namespace devtools
