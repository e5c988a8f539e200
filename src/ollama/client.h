// The agent's client for the model server on its own machine: list the
// models it holds, pull one with progress lines, run one prompt to the end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/error.h"
#include "ollama/host.h"
#include "ollama/types.h"

namespace ollama {

// Longest line of a pull reply that PullModel accepts.
inline constexpr size_t kMaxPullLine = 512000;

// Bytes that `completed` must rise by before the next progress line.
inline constexpr int64_t kProgressStep = 100000000;

// The User-Agent of listing and pulling: "zelk-agent/<version> (<arch> <os>)".
std::string userAgent();

// Holds only the server address; each call makes its own HTTP client, so a
// Client may be used from several threads at once. No request has a time
// limit: a call blocks until the server has answered in full.
class Client {
 public:
  explicit Client(ServerAddress address) : oc_(std::move(address)) {}

  const ServerAddress& address() const { return oc_; }

  // GET /api/tags. Errors: the HTTP client's text when there is no answer;
  // for a status of 400 or above the reply's "error" member, else its raw
  // body, else "something went wrong, please see the ollama server logs for
  // details"; the decoder's text when the reply does not decode. An empty
  // body of a successful reply is an empty list.
  base::Result<ListResponse> ListModels() const;

  // POST /api/pull and reads the NDJSON reply line by line, printing
  // "Progress: status=S, total=T, completed=C" on standard output each time
  // `completed` has risen by kProgressStep or more since the last printed
  // value. Errors: the HTTP client's text (also when the stream breaks off);
  // "unmarshal: <cause>" for a line that is not a JSON object with a string
  // "error"; a line's non-empty "error" exactly; the status line ("404 Not
  // Found") for a line without "error" in a reply of status 400 or above, or
  // for such a reply with no line at all; the decoder's text for a bad
  // progress line; "pull reply line longer than 512000 bytes".
  base::Status PullModel(const std::string& modelName) const;

  // POST /api/generate with a non-streamed request for `input` and decodes
  // the whole reply body whatever its status. Errors: "invoke ollama server
  // error: <cause>" when no whole answer arrives; the decoder's text.
  base::Result<GenerateResponse> Generate(const std::string& modelName,
                                          const std::string& input) const;

 private:
  ServerAddress oc_;
};

// A client for the server named by the environment variable OLLAMA_HOST
// (http://127.0.0.1:11434 when unset or empty). Never fails; thread-safe as
// long as nobody changes the environment at the same time.
Client NewClient();

}  // namespace ollama
