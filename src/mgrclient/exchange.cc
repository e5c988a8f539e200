/*
 * Sends one POST to the manager through a caller-supplied transport and repeats it while no HTTP
 * answer arrives. exchange refuses a URL holding control characters before any send, then loops
 * over tries, sleeping retryWait between them through the injected sleep and random functions.
 * Only kTransport errors loop; any answer returns, and a 2xx JSON answer other than 204 also has
 * its envelope decoded. sharedRandomBelow is the default random source, one generator for the
 * whole process behind a lock.
 */
#include "mgrclient/exchange.h"

#include <algorithm>
#include <mutex>
#include <random>
#include <thread>

#include "base/json_writer.h"
#include "base/log.h"
#include "base/outside_text.h"

namespace mgrclient {
namespace {

constexpr std::chrono::nanoseconds kMinWait = std::chrono::milliseconds(100);
constexpr std::chrono::nanoseconds kMaxWait = std::chrono::seconds(2);

char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Catches what a URL parser would refuse before anything is sent; such a
// request is not repeated.
bool hasControlCharacter(std::string_view url) {
  return std::any_of(url.begin(), url.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7f;
  });
}

}  // namespace

int64_t sharedRandomBelow(int64_t n) {
  static std::mutex mu;
  static std::mt19937_64 rng{std::random_device{}()};
  std::lock_guard<std::mutex> lock(mu);
  return std::uniform_int_distribution<int64_t>(0, n - 1)(rng);
}

std::chrono::nanoseconds retryWait(int k, const RandomFn& randomBelow) {
  std::chrono::nanoseconds grown = kMaxWait;
  // The shift runs only for k < 5, where 100 ms * 2^k stays at or below 1.6 s; from k = 5 on, the
  // cap holds. For k = 2, grown is 400 ms and c is 200 ms, with r below 200 ms, so the wait falls
  // in [200, 400) ms. For k = 0, the 50-100 ms result is raised to the 100 ms floor.
  if (k < 5) grown = std::min(kMaxWait, kMinWait * (int64_t{1} << k));
  const std::chrono::nanoseconds c = grown / 2;
  // randomBelow is only ever called with a positive count, which it requires.
  const std::chrono::nanoseconds r{c.count() > 0 ? randomBelow(c.count()) : 0};
  return std::max(kMinWait, c + r);
}

bool isJsonContentType(std::string_view ct) {
  std::string lower;
  for (char c : ct) lower += asciiLower(c);
  std::string_view s = lower;
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  if (s.starts_with("application/")) {
    s.remove_prefix(12);
  } else if (s.starts_with("text/")) {
    s.remove_prefix(5);
  } else {
    return false;
  }
  const std::string_view subtype = s.substr(0, s.find(';'));
  return subtype.find("json") != std::string_view::npos;
}

base::Result<Answer> exchange(const SendFn& send, const std::string& url, const std::string& body,
                              const ExchangeOptions& options) {
  const RandomFn& randomBelow =
      options.randomBelow ? options.randomBelow : RandomFn(sharedRandomBelow);
  const SleepFn sleep =
      options.sleep ? options.sleep
                    : SleepFn([](std::chrono::nanoseconds d) { std::this_thread::sleep_for(d); });
  const bool unbuildable = hasControlCharacter(url);
  // Log lines stay one line each, whatever the URL holds.
  const std::string shownUrl = unbuildable ? base::jsonString(url) : url;
  auto giveUp = [&](const base::Error& e) {
    base::logf("request to {} failed: {}", shownUrl, base::quoteOutside(e.text()));
    return base::fail(e);
  };

  if (unbuildable) {
    return giveUp(base::Error(fmt::format("Post {}: invalid control character in URL", shownUrl)));
  }
  platform::HttpRequest request;
  request.method = "POST";
  request.url = url;
  request.headers = {{"Content-Type", "application/json"}};
  request.body = body;

  // There is always at least one try, so a zero or negative setting still sends once, and `last`
  // is set whenever the loop runs out.
  const int attempts = std::max(1, options.attempts);
  base::Error last;
  for (int attempt = 1; attempt <= attempts; ++attempt) {
    // The wait before try n uses k = n - 2, so try 2 waits retryWait(0).
    if (attempt > 1) sleep(retryWait(attempt - 2, randomBelow));
    auto got = send(request);
    if (!got) {
      // The raw url can be logged here, because a URL with control characters already returned
      // before the loop.
      base::logf("request attempt {} of {} to {} failed: {}", attempt, attempts, url,
                 base::quoteOutside(got.error().text()));
      if (got.error().kind() != base::ErrorKind::kTransport) return giveUp(got.error());
      last = got.error();
      continue;
    }
    Answer answer{std::move(*got), {}};
    const long status = answer.http.status;
    if (status >= 200 && status <= 299 && status != 204 &&
        isJsonContentType(answer.http.contentType)) {
      auto envelope = decodeResponse(answer.http.body);
      if (!envelope) {
        base::logf("request attempt {} of {} to {} failed: {}", attempt, attempts, url,
                   base::quoteOutside(envelope.error().text()));
        return giveUp(envelope.error());
      }
      answer.envelope = std::move(*envelope);
    }
    return answer;
  }
  return giveUp(last);
}

}  // namespace mgrclient
