// The model server's wire records and their JSON coding. Decoding follows the
// usual rules of the agent's JSON codec: unknown members are ignored, absent
// or null members read as empty, false or 0, and a known member of the wrong
// JSON type (or a time that is not RFC 3339) fails the whole record.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/time.h"

namespace ollama {

struct ModelDetails {
  std::string parentModel;            // "parent_model"
  std::string format;                 // "format"
  std::string family;                 // "family"
  std::vector<std::string> families;  // "families"
  std::string parameterSize;          // "parameter_size"
  std::string quantizationLevel;      // "quantization_level"
};

// One entry of the list reply; the agent reads only `name`.
struct ListModelResponse {
  std::string name;       // "name"
  std::string model;      // "model"
  base::Time modifiedAt;  // "modified_at"
  int64_t size = 0;       // "size"
  std::string digest;     // "digest"
  ModelDetails details;   // "details"
};

// Reply to GET /api/tags.
struct ListResponse {
  std::vector<ListModelResponse> models;  // "models"
};

// One line of the pull reply.
struct ProgressResponse {
  std::string status;     // "status"
  std::string digest;     // "digest"
  int64_t total = 0;      // "total", bytes
  int64_t completed = 0;  // "completed", bytes
};

// Reply to a non-streamed POST /api/generate. Durations in nanoseconds.
struct GenerateResponse {
  std::string model;               // "model"
  base::Time createdAt;            // "created_at"
  std::string response;            // "response": the generated text
  bool done = false;               // "done"
  std::vector<int64_t> context;    // "context"
  int64_t totalDuration = 0;       // "total_duration"
  int64_t loadDuration = 0;        // "load_duration"
  int64_t promptEvalCount = 0;     // "prompt_eval_count"
  int64_t promptEvalDuration = 0;  // "prompt_eval_duration"
  int64_t evalCount = 0;           // "eval_count"
  int64_t evalDuration = 0;        // "eval_duration"
  std::string error;               // "error": why the server could not generate
};

// The body of a generate request as the agent sends it: exactly
// {"model":..,"prompt":..,"system":"","template":"","stream":false,
//  "format":"","options":null}, strings written by the agent's JSON writer
// (invalid UTF-8 becomes U+FFFD, so the body is always valid JSON). Pure.
std::string encodeGenerateRequest(std::string_view model, std::string_view prompt);

// The body of a pull request: {"model":..,"username":"","password":"","name":""}.
std::string encodePullRequest(std::string_view model);

// Decoders, reading JSON the way the agent always does (base/json_read.h:
// member names match regardless of ASCII case, invalid UTF-8 reads as
// U+FFFD); the error text is the decoder's, such as
//   json: cannot read text into integer member size
// All pure and thread-safe.
base::Result<ListResponse> decodeListResponse(std::string_view body);
base::Result<GenerateResponse> decodeGenerateResponse(std::string_view body);
base::Result<ProgressResponse> decodeProgressResponse(std::string_view line);

// Reads the optional string member "error" of a JSON object (empty when absent
// or null); fails when the text is not JSON, not an object (or null), or the
// member is not a string.
base::Result<std::string> decodeErrorMember(std::string_view text);

}  // namespace ollama
