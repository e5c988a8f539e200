// What a metrics scraper (or anyone who reaches the port) sends, and the
// ZELK_METRICS_ADDR value: the answer to any request head is one well-formed
// HTTP answer whose Content-Length is its body's, the page is made only for a
// GET of its path, and an address that reads back prints as it was read.
#include <string>

#include "fuzz_util.h"
#include "platform/scrape_server.h"

namespace {

void checkAnswer(std::string_view head) {
  const platform::ScrapeServerOptions options;
  bool made = false;
  const std::string answer = platform::scrapeAnswer(head, options, [&] {
    made = true;
    return std::string("x 1\n");
  });
  const size_t end = answer.find("\r\n\r\n");
  FUZZ_CHECK(end != std::string::npos);
  const std::string body = answer.substr(end + 4);
  FUZZ_CHECK(answer.find("\r\nContent-Length: " + std::to_string(body.size()) + "\r\n") < end);
  FUZZ_CHECK(answer.find("\r\nConnection: close\r\n") < end);
  const bool ok = answer.starts_with("HTTP/1.1 200 OK\r\n");
  FUZZ_CHECK(ok == made);
  FUZZ_CHECK(ok || answer.starts_with("HTTP/1.1 400 ") || answer.starts_with("HTTP/1.1 404 ") ||
             answer.starts_with("HTTP/1.1 405 "));
  if (ok) {
    FUZZ_CHECK(head.starts_with("GET /metrics ") || head.starts_with("GET /metrics?"));
    FUZZ_CHECK(body == "x 1\n");
  }
}

void checkAddress(std::string_view text) {
  auto a = platform::parseListenAddress(text);
  if (!a) return;
  const std::string again =
      (a->ipv6 ? "[" + a->host + "]" : a->host) + ":" + std::to_string(a->port);
  auto b = platform::parseListenAddress(again);
  FUZZ_CHECK(b && b->host == a->host && b->port == a->port && b->ipv6 == a->ipv6);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = fuzz::asText(data, size);
  checkAnswer(text);
  checkAddress(text);
  return 0;
}
