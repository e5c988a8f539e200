/*
 * Talks HTTP to a model server: it lists models, streams a pull with throttled progress output,
 * and runs one non-streamed generation. Each call builds its own platform::HttpClient from the
 * Client's Limits, so no connection state is shared between calls. Failed replies become error
 * texts through replyMessage. The pull instead reads its NDJSON body line by line through
 * LineReader as chunks arrive, and can stop the transfer from inside the chunk callback.
 */
#include "ollama/client.h"

#include <cstdlib>

#include <fmt/format.h>

#include "base/build_config.h"
#include "base/outside_text.h"
#include "ollama/line_reader.h"
#include "platform/http.h"

namespace ollama {
namespace {

// Chosen at compile time from the target's predefined macros; only userAgent uses it.
constexpr const char* kArch =
#if defined(__x86_64__)
    "amd64";
#elif defined(__aarch64__)
    "arm64";
#else
    "unknown";
#endif

constexpr const char* kOs =
#if defined(__APPLE__)
    "darwin";
#elif defined(__linux__)
    "linux";
#else
    "unknown";
#endif

constexpr const char kNoMessage[] =
    "something went wrong, please see the ollama server logs for details";

// The difference in two's-complement 64-bit arithmetic, as the progress mark
// is defined; never undefined behaviour.
int64_t wrappingSub(int64_t a, int64_t b) {
  return static_cast<int64_t>(static_cast<uint64_t>(a) - static_cast<uint64_t>(b));
}

// Sets only the connect and keep-alive limits. Generate uses this alone, so it keeps the HTTP
// client's default User-Agent and has no stall limit.
platform::HttpOptions baseOptions(const Limits& limits) {
  platform::HttpOptions options;
  options.connectTimeout = limits.connect;
  options.keepAlive = limits.keepAlive;
  return options;
}

// Listing and pulling add the agent's User-Agent and a limit on silence between received bytes.
platform::HttpOptions namedOptions(const Limits& limits, std::chrono::seconds stall) {
  platform::HttpOptions options = baseOptions(limits);
  options.userAgent = userAgent();
  options.stallTimeout = stall;
  return options;
}

// The message of a failed reply: its "error" member, else the body itself,
// else a fixed text.
std::string replyMessage(const std::string& body) {
  // If decodeErrorMember fails, the raw body is used. For example, {"error":7} is returned whole.
  // {"status":"x"} yields an empty member and so the fixed text.
  auto member = decodeErrorMember(body);
  std::string message = member ? *member : body;
  if (message.empty()) message = kNoMessage;
  return message;
}

}  // namespace

std::string userAgent() {
  return fmt::format("zelk-agent/{} ({} {})", buildcfg::kVersion, kArch, kOs);
}

Client NewClient() {
  // Unset and empty are treated alike, and parseOllamaHost supplies its default address.
  const char* host = std::getenv("OLLAMA_HOST");
  return Client(parseOllamaHost(host ? host : ""));
}

base::Result<ListResponse> Client::ListModels() const {
  platform::HttpOptions options = namedOptions(limits_, limits_.listStall);
  options.maxBodyBytes = limits_.maxReply;
  platform::HttpClient http(options);
  platform::HttpRequest request;
  request.method = "GET";
  request.url = oc_.url("/api/tags");
  request.headers = {{"Content-Type", "application/json"}, {"Accept", "application/json"}};
  auto response = http.perform(request);
  if (!response) return base::fail(response.error());

  // The status is checked before the body, so an empty failed reply still becomes the fixed
  // message.
  if (response->status >= 400) return base::fail(replyMessage(response->body));
  // An empty successful body is answered with an empty list instead of being decoded.
  if (response->body.empty()) return ListResponse{};
  return decodeListResponse(response->body);
}

base::Status Client::PullModel(const std::string& modelName, base::Output& out) const {
  platform::HttpClient http(namedOptions(limits_, limits_.pullStall));
  platform::HttpRequest request;
  request.method = "POST";
  request.url = oc_.url("/api/pull");
  request.headers = {{"Content-Type", "application/json"}, {"Accept", "application/x-ndjson"}};
  request.body = encodePullRequest(modelName);

  // This state is shared by the chunk callback and onLine. lastCompleted is the last printed
  // value; it starts at 0, so the first print needs completed >= kProgressStep. status and
  // statusLine follow the latest head. sawLine records whether any line arrived.
  LineReader reader(kMaxPullLine);
  int64_t lastCompleted = 0;
  long status = 0;
  std::string statusLine;
  bool sawLine = false;

  const LineReader::LineFn onLine = [&](std::string_view line) -> base::Status {
    sawLine = true;
    // The error member is checked before the status, so a failed reply's own error line wins over
    // its status line. A non-empty error ends the pull on that line, even mid-stream.
    auto message = decodeErrorMember(line);
    if (!message) return base::wrap(message.error(), "unmarshal");
    if (!message->empty()) return base::fail(std::move(*message));
    if (status >= 400) return base::fail(statusLine);
    auto progress = decodeProgressResponse(line);
    if (!progress) return base::fail(progress.error());
    // Example: after printing 300000000, a line of 50000000 gives -250000000 and one of 399999999
    // gives 99999999, so neither prints. 400000000 gives exactly the step and prints.
    if (wrappingSub(progress->completed, lastCompleted) >= kProgressStep) {
      out.line(fmt::format("Progress: status={}, total={}, completed={}",
                           base::quoteOutside(progress->status), progress->total,
                           progress->completed));
      lastCompleted = progress->completed;
    }
    return {};
  };

  base::Status stopped;  // why we stopped the transfer ourselves
  auto response =
      http.perform(request, [&](const platform::HttpResponse& head, std::string_view chunk) {
        status = head.status;
        statusLine = head.statusLine;
        stopped = reader.feed(chunk, onLine);
        return static_cast<bool>(stopped);
      });
  // Checked before the transport result, so the line's own error is returned instead of whatever
  // perform reports for the aborted transfer.
  if (!stopped) return stopped;
  if (!response) return base::fail(response.error());
  // Refreshed from the final response because a reply with no body never calls the chunk callback.
  status = response->status;
  statusLine = response->statusLine;
  // finish hands a last line that lacked a trailing newline to onLine, which can still fail on it.
  if (auto last = reader.finish(onLine); !last) return last;
  // A failed reply without a single line still fails.
  if (!sawLine && status >= 400) return base::fail(statusLine);
  return {};
}

base::Result<GenerateResponse> Client::Generate(const std::string& modelName,
                                                const std::string& input) const {
  // The client's default User-Agent, as for any plain request.
  platform::HttpOptions options = baseOptions(limits_);
  options.totalTimeout = limits_.generateCeiling;
  options.maxBodyBytes = limits_.maxReply;
  platform::HttpClient http(options);
  platform::HttpRequest request;
  request.method = "POST";
  request.url = oc_.url("/api/generate");
  request.headers = {{"Content-Type", "application/json"}};
  request.body = encodeGenerateRequest(modelName, input);
  auto response = http.perform(request);
  if (!response) return base::wrap(response.error(), "invoke ollama server error");
  // Ollama answers a generation it cannot do with an error status and
  // {"error":"..."}; that is a failure, not an empty answer.
  if (response->status >= 400) {
    return base::failf("invoke ollama server error: {}: {}", response->statusLine,
                       replyMessage(response->body));
  }
  // A decode failure is returned as is, without the invoke prefix. A decoded reply whose error
  // member is set fails even with a 2xx status.
  auto reply = decodeGenerateResponse(response->body);
  if (reply && !reply->error.empty()) {
    return base::failf("invoke ollama server error: {}", reply->error);
  }
  return reply;
}

}  // namespace ollama
