/*
 * Makes up model-server replies without running any model. generateFor turns a prompt into filler
 * text with token counts and durations, and the reply builders write that reply, a pull progress
 * stream, a model list and an error as JSON text. Words and counts come from a hash of the prompt,
 * so the same prompt always gives the same reply. The durations depend only on those counts and
 * the rate passed in. Model digests are the SHA-256 of the model name.
 */
#include "tools/devmanager/standin_model.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "base/json_writer.h"
#include "crypto/digest.h"

namespace devtools {
namespace {

// The words of the filler text; "the" appears twice in the list, so it is picked more often.
constexpr std::array<std::string_view, 24> kWords = {
    "the",    "model", "stand-in", "answers", "with",  "words",  "that",    "only",
    "look",   "like",  "a",        "reply",   "while", "timing", "follows", "the",
    "chosen", "rate",  "of",       "tokens",  "per",   "second", "for",     "testing"};

// A 64-bit string hash; its value sets both the length of the answer and the start of its word
// sequence.
uint64_t fnv1a(std::string_view s) {
  uint64_t h = 1469598103934665603ULL;
  for (unsigned char c : s) {
    h ^= c;
    h *= 1099511628211ULL;
  }
  return h;
}

// Counts runs of non-space characters, e.g. "  two words " gives 2; an empty prompt gives 0, which
// the caller raises to 1.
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

// Gives "sha256:" followed by the hex digest of the name; callers drop the first 7 characters, the
// prefix, where they need the bare hex.
std::string digestOf(std::string_view model) {
  const auto d = crypto::sha256(model);
  return "sha256:" +
         crypto::hexEncode(std::string_view(reinterpret_cast<const char*>(d.data()), d.size()));
}

}  // namespace

Generation generateFor(std::string_view prompt, int64_t tokensPerSecond) {
  Generation g;
  uint64_t h = fnv1a(prompt);
  g.promptEvalCount = std::max<int64_t>(1, wordCount(prompt));
  // From 40 to 120 generated tokens, since h % 81 ranges from 0 to 80.
  g.evalCount = 40 + static_cast<int64_t>(h % 81);
  g.text = "(model stand-in)";
  for (int64_t i = 0; i < g.evalCount; ++i) {
    h = h * 6364136223846793005ULL + 1442695040888963407ULL;  // a plain LCG step
    g.text += ' ';
    // The high bits of the state pick each word, one word per counted token.
    g.text += kWords[(h >> 33) % kWords.size()];
  }
  g.text += '.';
  // Each token takes 1/tokensPerSecond s, e.g. 50 tokens at 50/s give 1000000000 ns; a prompt
  // token takes a tenth of that, so 10 words at 50/s give 20000000 ns. tokensPerSecond must be
  // above zero.
  g.evalDuration = g.evalCount * 1000000000 / tokensPerSecond;
  g.promptEvalDuration = g.promptEvalCount * 100000000 / tokensPerSecond;
  return g;
}

// The reply shapes follow Ollama's own (api/types.go, server/routes.go):
// JSON as Go's encoding/json writes it, members in struct order, `omitempty`
// members left out when zero.
std::string generateReplyJson(std::string_view model, const Generation& g,
                              const base::Time& createdAt) {
  // api.GenerateResponse: model, created_at (UTC), response, done,
  // done_reason, context (token ids), then the metrics.
  base::Time utc = createdAt;
  // The offset is cleared, so created_at is formatted with a zero offset whatever offset the
  // caller's time had.
  utc.offsetSeconds = 0;
  base::JsonWriter w;
  w.beginObject()
      .key("model")
      .string(model)
      .key("created_at")
      .string(base::formatRFC3339Nano(utc))
      .key("response")
      .string(g.text)
      .key("done")
      .boolean(true)
      .key("done_reason")
      .string("stop")
      .key("context")
      .beginArray();
  // Made-up token ids, one per counted token, as a stand-in has no tokenizer.
  for (int64_t i = 0; i < g.promptEvalCount + g.evalCount; ++i)
    w.integer(1000 + (i * 7919) % 30000);
  // The context array holds promptEvalCount + evalCount ids, each from 1000 to 30999.
  w.endArray();
  // load_duration is 0, so the loop below always leaves it out; each other metric is written only
  // when it is nonzero.
  const std::pair<const char*, int64_t> metrics[] = {
      {"total_duration", g.totalNanos()},
      {"load_duration", 0},
      {"prompt_eval_count", g.promptEvalCount},
      {"prompt_eval_duration", g.promptEvalDuration},
      {"eval_count", g.evalCount},
      {"eval_duration", g.evalDuration},
  };
  for (const auto& [key, value] : metrics) {
    if (value != 0) w.key(key).integer(value);
  }
  w.endObject();
  return w.take();
}

std::vector<std::string> pullProgressLines(std::string_view model) {
  // Status "pulling <first 12 hex of the digest>", total, and completed only
  // once above zero (server/download.go reports every 60 ms and stops when
  // the layer is done, so the last line usually stays below 100 %).
  constexpr int64_t kTotal = 2176000000;
  // Eleven progress lines: the first has no completed member, and the last reports 10/11 of the
  // total.
  constexpr int kSteps = 11;
  const std::string digest = digestOf(model);
  std::vector<std::string> lines;
  lines.push_back(R"({"status":"pulling manifest"})");
  for (int i = 0; i < kSteps; ++i) {
    base::JsonWriter w;
    w.beginObject()
        .key("status")
        .string("pulling " + digest.substr(7, 12))
        .key("digest")
        .string(digest)
        .key("total")
        .integer(kTotal);
    // completed is kTotal * i / kSteps, e.g. i = 1 gives 197818181.
    if (i > 0) w.key("completed").integer(kTotal * i / kSteps);
    w.endObject();
    lines.push_back(w.take());
  }
  // Three closing statuses follow, ending in success, for 15 lines in all.
  lines.push_back(R"({"status":"verifying sha256 digest"})");
  lines.push_back(R"({"status":"writing manifest"})");
  lines.push_back(R"({"status":"success"})");
  return lines;
}

// Each listed model gets the same size and details object, its own digest, and the one modifiedAt
// shared by all.
std::string tagsReplyJson(const std::vector<std::string>& models, const base::Time& modifiedAt) {
  // api.ListResponse: name, model, modified_at, size, digest, details (never
  // left out), capabilities.
  base::JsonWriter w;
  w.beginObject().key("models").beginArray();
  for (const std::string& name : models) {
    w.beginObject()
        .key("name")
        .string(name)
        .key("model")
        .string(name)
        .key("modified_at")
        .string(base::formatRFC3339Nano(modifiedAt))
        .key("size")
        .integer(2176000000)
        .key("digest")
        .string(digestOf(name).substr(7))
        .key("details")
        .beginObject()
        .key("parent_model")
        .string("")
        .key("format")
        .string("stand-in")
        .key("family")
        .string("stand-in")
        .key("families")
        .beginArray()
        .string("stand-in")
        .endArray()
        .key("parameter_size")
        .string("0")
        .key("quantization_level")
        .string("none")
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

// A single-member object holding the message under "error".
std::string errorReplyJson(std::string_view message) {
  base::JsonWriter w;
  w.beginObject().key("error").string(message).endObject();
  return w.take();
}

}  // namespace devtools
