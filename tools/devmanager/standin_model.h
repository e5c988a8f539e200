// What the model server stand-in makes up: a deterministic text for each
// prompt with token counts and durations that follow a set generation rate,
// and the progress lines of a pull. Pure and thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/time.h"

namespace devtools {

inline constexpr const char kStandinModel[] = "phi3:latest";

struct Generation {
  std::string text;
  int64_t promptEvalCount = 0;     // tokens: the prompt's words, at least 1
  int64_t promptEvalDuration = 0;  // ns; prompts are read ten times faster
  int64_t evalCount = 0;           // tokens generated: 40 to 120, fixed per prompt
  int64_t evalDuration = 0;        // ns

  int64_t totalNanos() const { return promptEvalDuration + evalDuration; }
};

// The same prompt always gives the same text and counts. `tokensPerSecond`
// must be positive.
Generation generateFor(std::string_view prompt, int64_t tokensPerSecond);

// The reply body of POST /api/generate (stream false): one JSON object with
// model, created_at, response, done, done_reason, context, and the counts
// and durations (those that are zero left out).
std::string generateReplyJson(std::string_view model, const Generation& g,
                              const base::Time& createdAt);

// The NDJSON lines (without line breaks) of a made-up pull of `model`:
// manifest, a layer of about 2.2 GB in steps of about 200 MB (the last one
// below 100 %), digest check, "success".
std::vector<std::string> pullProgressLines(std::string_view model);

// The body of GET /api/tags for these model names.
std::string tagsReplyJson(const std::vector<std::string>& models, const base::Time& modifiedAt);

// {"error":"<message>"}, the body of a failed request.
std::string errorReplyJson(std::string_view message);

}  // namespace devtools
