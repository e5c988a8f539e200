#include "ollama/types.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/json_read.h"
#include "base/json_writer.h"

namespace ollama {
namespace {

using nlohmann::json;

base::Status wrongType(std::string_view key, std::string_view want, const json& have) {
  return base::failf("json: cannot read {} into {} member {}", base::describeJson(have), want, key);
}

// The members that ObjectReader has no reader for; absent or null leaves
// `out` empty.
base::Status readBool(const json& v, std::string_view key, bool& out) {
  if (v.is_null()) return {};
  if (!v.is_boolean()) return wrongType(key, "bool", v);
  out = v.get<bool>();
  return {};
}

base::Status readTexts(const json& v, std::string_view key, std::vector<std::string>& out) {
  if (v.is_null()) return {};
  if (!v.is_array()) return wrongType(key, "list", v);
  out.clear();
  for (const json& e : v) {
    if (!e.is_string() && !e.is_null()) return wrongType(key, "text list", e);
    out.push_back(e.is_string() ? e.get<std::string>() : std::string());
  }
  return {};
}

base::Status readIntegers(const json& v, std::string_view key, std::vector<int64_t>& out) {
  if (v.is_null()) return {};
  if (!v.is_array()) return wrongType(key, "list", v);
  out.clear();
  for (const json& e : v) {
    int64_t x = 0;
    if (!e.is_null()) {
      const bool fits = e.is_number_unsigned()
                            ? e.get<uint64_t>() <= static_cast<uint64_t>(INT64_MAX)
                            : e.is_number_integer();
      if (!fits) return wrongType(key, "integer list", e);
      x = e.get<int64_t>();
    }
    out.push_back(x);
  }
  return {};
}

// First failure of a chain of steps.
base::Status firstFailure(std::initializer_list<base::Status> steps) {
  for (const auto& s : steps) {
    if (!s) return s;
  }
  return {};
}

base::Status readDetails(const json& v, ModelDetails& d) {
  base::ObjectReader r(v, "ModelDetails");
  r.text("parent_model", d.parentModel)
      .text("format", d.format)
      .text("family", d.family)
      .text("parameter_size", d.parameterSize)
      .text("quantization_level", d.quantizationLevel);
  json families;
  r.any("families", families);
  return firstFailure({r.status(), readTexts(families, "families", d.families)});
}

base::Status readModel(const json& v, ListModelResponse& m) {
  base::ObjectReader r(v, "ListModelResponse");
  json details;
  r.text("name", m.name)
      .text("model", m.model)
      .time("modified_at", m.modifiedAt)
      .int64("size", m.size)
      .text("digest", m.digest)
      .any("details", details);
  if (auto s = r.status(); !s) return s;
  return readDetails(details, m.details);
}

}  // namespace

std::string encodeGenerateRequest(std::string_view model, std::string_view prompt) {
  base::JsonWriter w;
  w.beginObject()
      .key("model")
      .string(model)
      .key("prompt")
      .string(prompt)
      .key("system")
      .string("")
      .key("template")
      .string("")
      .key("stream")
      .boolean(false)
      .key("format")
      .string("")
      .key("options")
      .null()
      .endObject();
  return w.take();
}

std::string encodePullRequest(std::string_view model) {
  base::JsonWriter w;
  w.beginObject()
      .key("model")
      .string(model)
      .key("username")
      .string("")
      .key("password")
      .string("")
      .key("name")
      .string("")
      .endObject();
  return w.take();
}

base::Result<ListResponse> decodeListResponse(std::string_view body) {
  auto doc = base::parseJson(body);
  if (!doc) return base::fail(doc.error());
  base::ObjectReader r(*doc, "ListResponse");
  json models;
  r.any("models", models);
  if (auto s = r.status(); !s) return base::fail(s.error());
  ListResponse out;
  if (models.is_null()) return out;
  if (!models.is_array()) return base::fail(wrongType("models", "list", models).error());
  for (const json& entry : models) {
    ListModelResponse m;
    if (auto s = readModel(entry, m); !s) return base::fail(s.error());
    out.models.push_back(std::move(m));
  }
  return out;
}

base::Result<GenerateResponse> decodeGenerateResponse(std::string_view body) {
  auto doc = base::parseJson(body);
  if (!doc) return base::fail(doc.error());
  GenerateResponse g;
  base::ObjectReader r(*doc, "GenerateResponse");
  json done, context;
  r.text("model", g.model)
      .time("created_at", g.createdAt)
      .text("response", g.response)
      .any("done", done)
      .any("context", context)
      .int64("total_duration", g.totalDuration)
      .int64("load_duration", g.loadDuration)
      .int64("prompt_eval_count", g.promptEvalCount)
      .int64("prompt_eval_duration", g.promptEvalDuration)
      .int64("eval_count", g.evalCount)
      .int64("eval_duration", g.evalDuration)
      .text("error", g.error);
  auto s = firstFailure(
      {r.status(), readBool(done, "done", g.done), readIntegers(context, "context", g.context)});
  if (!s) return base::fail(s.error());
  return g;
}

base::Result<ProgressResponse> decodeProgressResponse(std::string_view line) {
  auto doc = base::parseJson(line);
  if (!doc) return base::fail(doc.error());
  ProgressResponse p;
  base::ObjectReader r(*doc, "ProgressResponse");
  r.text("status", p.status)
      .text("digest", p.digest)
      .int64("total", p.total)
      .int64("completed", p.completed);
  if (auto s = r.status(); !s) return base::fail(s.error());
  return p;
}

base::Result<std::string> decodeErrorMember(std::string_view text) {
  auto doc = base::parseJson(text);
  if (!doc) return base::fail(doc.error());
  std::string message;
  base::ObjectReader r(*doc, "ErrorResponse");
  r.text("error", message);
  if (auto s = r.status(); !s) return base::fail(s.error());
  return message;
}

}  // namespace ollama
