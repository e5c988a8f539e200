// One exchange with the manager: a POST of a JSON body, repeated when no HTTP
// answer arrives, and the reading of the answer's envelope.
//
// Repeats: up to `attempts` tries (4) for failures with no HTTP answer
// (errors of kind kTransport: resolve, connect, TLS, time-outs, a body cut
// short or over the size limit). Any HTTP answer ends the exchange at once,
// whatever its status, as does a request that cannot be built or a 2xx JSON
// body that does not decode. Before repeat k (0, 1, 2) the exchange waits
// retryWait(k): 100 ms, then 100-200 ms, then 200-400 ms. Every try sends the
// same bytes. Each failed try logs one warning line, and an exchange that
// ends in an error logs one error line (standard logger, standard error).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "mgrclient/wire.h"
#include "platform/http.h"

namespace mgrclient {

// Seams for the waits, so tests can check them without sleeping.
using SleepFn = std::function<void(std::chrono::nanoseconds)>;
// Uniform in [0, n) for n > 0.
using RandomFn = std::function<int64_t(int64_t n)>;
// One HTTP exchange (HttpClient::perform in the agent).
using SendFn = std::function<base::Result<platform::HttpResponse>(const platform::HttpRequest&)>;

// Uniform in [0, n) from one process-wide generator guarded by a lock; the
// heartbeat and task loops share it. Thread-safe.
int64_t sharedRandomBelow(int64_t n);

// The wait before repeat k (k = 0, 1, 2, ...): c + r with c half of the
// smaller of 2 s and 100 ms * 2^k, r = randomBelow(c) in nanoseconds, raised
// to 100 ms when shorter. Pure apart from randomBelow.
std::chrono::nanoseconds retryWait(int k, const RandomFn& randomBelow);

// True when a Content-Type names JSON: ignoring case, "application/" or
// "text/", then a subtype containing "json", up to ";" or the end
// ("application/json; charset=utf-8", "application/problem+json").
bool isJsonContentType(std::string_view contentType);

struct ExchangeOptions {
  int attempts = 4;
  SleepFn sleep;         // empty: the thread sleeps
  RandomFn randomBelow;  // empty: sharedRandomBelow
};

// The final answer and its envelope; the envelope stays empty unless the
// answer is a 2xx other than 204 with a JSON content type.
struct Answer {
  platform::HttpResponse http;
  Response envelope;
};

// POSTs `body` to `url` with "Content-Type: application/json" through `send`,
// repeating as described above. Errors: the last try's transport error
// unchanged; a build failure ("Post \"<url>\": invalid control character in
// URL"); the reader's error for a 2xx JSON body that does not decode.
// Thread-safe when `send` is; blocks for the whole exchange.
base::Result<Answer> exchange(const SendFn& send, const std::string& url, const std::string& body,
                              const ExchangeOptions& options = {});

}  // namespace mgrclient
