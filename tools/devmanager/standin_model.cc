#include "tools/devmanager/standin_model.h"

#include <algorithm>
#include <array>

#include <nlohmann/json.hpp>

#include "crypto/digest.h"

namespace devtools {
namespace {

constexpr std::array<std::string_view, 24> kWords = {
    "the",    "model",  "stand-in", "answers", "with",  "words",   "that",    "only",
    "look",   "like",   "a",        "reply",   "while", "timing",  "follows", "the",
    "chosen", "rate",   "of",       "tokens",  "per",   "second",  "for",     "testing"};

uint64_t fnv1a(std::string_view s) {
  uint64_t h = 1469598103934665603ULL;
  for (unsigned char c : s) {
    h ^= c;
    h *= 1099511628211ULL;
  }
  return h;
}

int64_t wordCount(std::string_view s) {
  int64_t n = 0;
  bool inWord = false;
  for (char c : s) {
    const bool space = c == ' ' || c == '\t' || c == '\n' || c == '\r';
    if (!space && !inWord) ++n;
    inWord = !space;
  }
  return n;
}

std::string digestOf(std::string_view model) {
  const auto d = crypto::sha256(model);
  return "sha256:" + crypto::hexEncode(std::string_view(reinterpret_cast<const char*>(d.data()), d.size()));
}

}  // namespace

Generation generateFor(std::string_view prompt, int64_t tokensPerSecond) {
  Generation g;
  uint64_t h = fnv1a(prompt);
  g.promptEvalCount = std::max<int64_t>(1, wordCount(prompt));
  g.evalCount = 40 + static_cast<int64_t>(h % 81);
  g.text = "(model stand-in)";
  for (int64_t i = 0; i < g.evalCount; ++i) {
    h = h * 6364136223846793005ULL + 1442695040888963407ULL;  // a plain LCG step
    g.text += ' ';
    g.text += kWords[(h >> 33) % kWords.size()];
  }
  g.text += '.';
  g.evalDuration = g.evalCount * 1000000000 / tokensPerSecond;
  g.promptEvalDuration = g.promptEvalCount * 100000000 / tokensPerSecond;
  return g;
}

std::string generateReplyJson(std::string_view model, const Generation& g,
                              const base::Time& createdAt) {
  nlohmann::ordered_json j;
  j["model"] = model;
  j["created_at"] = base::formatRFC3339Nano(createdAt);
  j["response"] = g.text;
  j["done"] = true;
  j["done_reason"] = "stop";
  j["total_duration"] = g.totalNanos();
  j["load_duration"] = 0;
  j["prompt_eval_count"] = g.promptEvalCount;
  j["prompt_eval_duration"] = g.promptEvalDuration;
  j["eval_count"] = g.evalCount;
  j["eval_duration"] = g.evalDuration;
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::vector<std::string> pullProgressLines(std::string_view model) {
  constexpr int64_t kTotal = 2176000000;
  constexpr int kSteps = 11;
  const std::string digest = digestOf(model);
  std::vector<std::string> lines;
  lines.push_back(R"({"status":"pulling manifest"})");
  for (int i = 0; i <= kSteps; ++i) {
    nlohmann::ordered_json j;
    j["status"] = "pulling " + digest.substr(7, 12);
    j["digest"] = digest;
    j["total"] = kTotal;
    j["completed"] = kTotal * i / kSteps;
    lines.push_back(j.dump());
  }
  lines.push_back(R"({"status":"verifying sha256 digest"})");
  lines.push_back(R"({"status":"writing manifest"})");
  lines.push_back(R"({"status":"success"})");
  return lines;
}

std::string tagsReplyJson(const std::vector<std::string>& models, const base::Time& modifiedAt) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const std::string& name : models) {
    nlohmann::ordered_json m;
    m["name"] = name;
    m["model"] = name;
    m["modified_at"] = base::formatRFC3339Nano(modifiedAt);
    m["size"] = 2176000000;
    m["digest"] = digestOf(name).substr(7);
    m["details"] = {{"parent_model", ""},
                    {"format", "stand-in"},
                    {"family", "stand-in"},
                    {"families", {"stand-in"}},
                    {"parameter_size", "0"},
                    {"quantization_level", "none"}};
    list.push_back(m);
  }
  nlohmann::ordered_json j;
  j["models"] = list;
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace devtools
