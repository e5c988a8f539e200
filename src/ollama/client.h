// The agent's client for the model server on its own machine: list the
// models it holds, pull one with progress lines, run one prompt to the end.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/error.h"
#include "base/output.h"
#include "ollama/host.h"
#include "ollama/types.h"

namespace ollama {

// Longest line of a pull reply that PullModel accepts.
inline constexpr size_t kMaxPullLine = 512000;

// Bytes that `completed` must rise by before the next progress line.
inline constexpr int64_t kProgressStep = 100000000;

// The User-Agent of listing and pulling: "zelk-agent/<version> (<arch> <os>)".
std::string userAgent();

// How long the client waits on the server. No byte for `listStall` (or
// `pullStall`) ends a listing (or a pull): a listing answers at once and a
// pull sends a progress line several times a second while it downloads, so
// only a stalled server stays silent that long; the pull's limit leaves room
// for the digest check of a large model on a slow disk, which older releases
// run without a line. A non-streamed generation sends nothing until its
// answer is complete, so it has no such limit: TCP keep-alive finds a peer
// that is gone, and `generateCeiling` ends one that never answers.
// `generateCeiling` is far above any real task: Ollama may take up to 5
// minutes to load a model, and even 4096 tokens (a whole default context) at
// 1.2 tokens/s, the pace of a small model on a slow processor, take 57
// minutes.
//
// `maxReply` caps the body of a listing and of a generation: both are held
// whole, and a broken server (or a remote one at OLLAMA_HOST) must not grow
// the agent without bound. A real listing is a few KiB per model, and a
// generation's answer is the model's text.
struct Limits {
  std::chrono::seconds connect{30};
  std::chrono::seconds keepAlive{30};
  std::chrono::seconds listStall{60};
  std::chrono::seconds pullStall{300};
  std::chrono::seconds generateCeiling{3600};
  size_t maxReply = size_t{64} << 20;
};

// Holds only the server address and the limits; each call makes its own HTTP
// client, so a Client may be used from several threads at once.
class Client {
 public:
  explicit Client(ServerAddress address, Limits limits = {})
      : oc_(std::move(address)), limits_(limits) {}

  const ServerAddress& address() const { return oc_; }
  const Limits& limits() const { return limits_; }

  // GET /api/tags. Errors: the HTTP client's text when there is no answer
  // (also when the server stalls for limits().listStall, or its body
  // outgrows limits().maxReply: "... response body larger than N bytes");
  // for a status of
  // 400 or above the reply's "error" member, else its raw body, else
  // "something went wrong, please see the ollama server logs for details";
  // the decoder's text when the reply does not decode. An empty body of a
  // successful reply is an empty list.
  base::Result<ListResponse> ListModels() const;

  // POST /api/pull and reads the NDJSON reply line by line, writing
  // "Progress: status=S, total=T, completed=C" to `out` each time
  // `completed` has risen by kProgressStep or more since the last written
  // value. Errors: the HTTP client's text (also when the stream breaks off,
  // or sends nothing for limits().pullStall); "unmarshal: <cause>" for a
  // line that is not a JSON object with a string "error"; a line's non-empty
  // "error" exactly; the status line ("404 Not Found") for a line without
  // "error" in a reply of status 400 or above, or for such a reply with no
  // line at all; the decoder's text for a bad progress line; "pull reply
  // line longer than 512000 bytes".
  base::Status PullModel(const std::string& modelName, base::Output& out) const;

  // POST /api/generate with a non-streamed request for `input`. Errors, all
  // starting "invoke ollama server error: ": the HTTP client's text when no
  // whole answer arrives (also after limits().generateCeiling, or when the
  // body outgrows limits().maxReply); for a status
  // of 400 or above the status line and the server's message, as in
  //   invoke ollama server error: 404 Not Found: model 'phi3:latest' not found
  // (the message is the reply's "error" member, else its raw body, else the
  // "something went wrong" text of ListModels); for a reply that carries a
  // non-empty "error" member whatever its status, that member. Otherwise the
  // decoder's text, unprefixed, when the reply does not decode.
  base::Result<GenerateResponse> Generate(const std::string& modelName,
                                          const std::string& input) const;

 private:
  ServerAddress oc_;
  Limits limits_;
};

// A client for the server named by the environment variable OLLAMA_HOST
// (http://127.0.0.1:11434 when unset or empty). Never fails; thread-safe as
// long as nobody changes the environment at the same time.
Client NewClient();

}  // namespace ollama
