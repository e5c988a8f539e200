/*
 * Tests the retry-wait bounds, the JSON content-type check and the exchange loop. Script stands in
 * for the transport: it replays scripted outcomes and records each request. Its options record
 * waits instead of sleeping and make every random draw the highest, so the waits come out exact.
 * refused() and answer() build the two kinds of outcome, a transport failure and an HTTP answer.
 */
#include "mgrclient/exchange.h"

#include <gtest/gtest.h>

namespace mgrclient {
namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;

TEST(RetryWaitTest, BoundsOfEachRepeat) {
  // lowest and highest pin r to the two ends of its range, giving the shortest and longest wait
  // for each repeat.
  const RandomFn lowest = [](int64_t) { return int64_t{0}; };
  const RandomFn highest = [](int64_t n) { return n - 1; };
  const milliseconds lo[] = {milliseconds(100), milliseconds(100), milliseconds(200)};
  // The first wait, 50-100 ms before the floor, is always raised to 100 ms.
  const nanoseconds hi[] = {milliseconds(100), milliseconds(200) - nanoseconds(1),
                            milliseconds(400) - nanoseconds(1)};
  for (int k = 0; k < 3; ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(retryWait(k, lowest), lo[k]);
    EXPECT_EQ(retryWait(k, highest), hi[k]);
  }
  // Later repeats would be capped at 2 s.
  EXPECT_EQ(retryWait(10, highest), std::chrono::seconds(2) - nanoseconds(1));
  // Over 1000 draws, the real shared generator must stay within [200, 400) ms for k = 2.
  for (int i = 0; i < 1000; ++i) {
    const nanoseconds w = retryWait(2, sharedRandomBelow);
    ASSERT_GE(w, milliseconds(200));
    ASSERT_LT(w, milliseconds(400));
  }
}

TEST(ContentTypeTest, NamesJson) {
  // Case is ignored and only the subtype before any ';' is searched for "json". x-ndjson passes,
  // and a bare "json" fails because it has no type.
  const std::pair<const char*, bool> cases[] = {
      {"application/json", true},
      {"application/json; charset=utf-8", true},
      {"Application/JSON;charset=UTF-8", true},
      {"application/problem+json", true},
      {"text/json", true},
      {"application/x-ndjson", true},
      {"text/plain", false},
      {"text/plain; format=json", false},
      {"application/xml", false},
      {"image/json", false},
      {"json", false},
      {"", false},
  };
  for (const auto& [ct, want] : cases) {
    SCOPED_TRACE(ct);
    EXPECT_EQ(isJsonContentType(ct), want);
  }
}

// A transport that plays a script of outcomes and records what it was sent.
struct Script {
  std::vector<base::Result<platform::HttpResponse>> outcomes;
  std::vector<platform::HttpRequest> sent;
  std::vector<nanoseconds> waits;

  SendFn send() {
    return [this](const platform::HttpRequest& r) {
      sent.push_back(r);
      // Once the script runs out, its last outcome repeats, so {refused()} refuses every try; an
      // empty script makes at() throw.
      auto next = outcomes.at(std::min(sent.size(), outcomes.size()) - 1);
      return next;
    };
  }
  ExchangeOptions options() {
    ExchangeOptions o;
    o.sleep = [this](nanoseconds d) { waits.push_back(d); };
    // Taking the highest draw each time makes the waits 100 ms, then 200 ms - 1 ns, then 400 ms -
    // 1 ns.
    o.randomBelow = [](int64_t n) { return n - 1; };
    return o;
  }
};

base::Result<platform::HttpResponse> refused() {
  return base::fail("Post \"http://h/x\": Couldn't connect to server", base::ErrorKind::kTransport);
}

platform::HttpResponse answer(long status, std::string contentType, std::string body) {
  platform::HttpResponse r;
  r.status = status;
  r.contentType = std::move(contentType);
  r.body = std::move(body);
  return r;
}

TEST(ExchangeTest, RepeatsOnlyFailuresWithoutAnswer) {
  Script s;
  // The single outcome is replayed for all four default tries, and the error returned is that
  // transport error unchanged.
  s.outcomes = {refused()};
  auto got = exchange(s.send(), "http://h/x", R"({"a":1})", s.options());
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().text(), "Post \"http://h/x\": Couldn't connect to server");
  ASSERT_EQ(s.sent.size(), 4u);
  for (const auto& r : s.sent) {
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.url, "http://h/x");
    EXPECT_EQ(r.body, R"({"a":1})");  // the same bytes every time
    ASSERT_EQ(r.headers.size(), 1u);
    EXPECT_EQ(r.headers[0].first, "Content-Type");
    EXPECT_EQ(r.headers[0].second, "application/json");
  }
  // No wait after the last try.
  const std::vector<nanoseconds> want = {milliseconds(100), milliseconds(200) - nanoseconds(1),
                                         milliseconds(400) - nanoseconds(1)};
  EXPECT_EQ(s.waits, want);
}

TEST(ExchangeTest, AnyAnswerEndsTheExchange) {
  Script s;
  // A 503 is still an answer, so the exchange succeeds with it after one wait and leaves judging
  // the status to the caller.
  s.outcomes = {refused(), answer(503, "text/plain", "busy")};
  auto got = exchange(s.send(), "http://h/x", "{}", s.options());
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->http.status, 503);
  EXPECT_EQ(got->http.body, "busy");
  EXPECT_EQ(s.sent.size(), 2u);
  EXPECT_EQ(s.waits.size(), 1u);
}

TEST(ExchangeTest, OtherFailuresAreNotRepeated) {
  {
    SCOPED_TRACE("error that is not a transport failure");
    Script s;
    // An error of any kind other than kTransport ends the exchange after the first try.
    s.outcomes = {base::fail("cannot build")};
    auto got = exchange(s.send(), "http://h/x", "{}", s.options());
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(s.sent.size(), 1u);
  }
  {
    SCOPED_TRACE("2xx JSON body that does not decode");
    Script s;
    // A 2xx JSON answer whose empty body fails to decode yields the decoder's error instead of the
    // answer.
    s.outcomes = {answer(200, "application/json", "")};
    auto got = exchange(s.send(), "http://h/x", "{}", s.options());
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().text(), "json: unexpected end of input");
    EXPECT_EQ(s.sent.size(), 1u);
  }
  {
    SCOPED_TRACE("URL that cannot be built");
    Script s;
    s.outcomes = {refused()};
    // The newline in the URL stops the exchange before any send. The error shows the URL
    // JSON-quoted, so the newline appears as \n.
    auto got = exchange(s.send(), "http://h/x\n", "{}", s.options());
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().text(), R"(Post "http://h/x\n": invalid control character in URL)");
    EXPECT_EQ(s.sent.size(), 0u);
  }
}

TEST(ExchangeTest, EnvelopeDecodedOnlyFor2xxJson) {
  struct Case {
    long status;
    const char* contentType;
    const char* body;
    bool decoded;
  };
  const Case cases[] = {
      {200, "application/json", R"({"code":3,"data":{"task":null}})", true},
      {201, "application/json; charset=utf-8", R"({"code":3,"data":1})", true},
      {204, "application/json", "", false},
      {200, "text/plain", "not json", false},
      {302, "application/json", "garbage", false},
      {400, "application/json", "garbage", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    Script s;
    s.outcomes = {answer(c.status, c.contentType, c.body)};
    auto got = exchange(s.send(), "http://h/x", "{}", s.options());
    ASSERT_TRUE(got.has_value()) << got.error().text();
    EXPECT_EQ(got->envelope.Code, c.decoded ? 3 : 0);
  }
}

}  // namespace
}  // namespace mgrclient
