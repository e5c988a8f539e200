/*
 * Exercises HttpClient and proxyForUrl end to end over loopback. The HttpTest fixture starts a
 * real httplib server on a free port in its own thread for each test and stops it afterwards.
 * Tests that need answers httplib will not give (huge announced lengths, paced bytes) use
 * MisbehavingServer instead. Each test builds its own client, and the proxy test sets and clears
 * process environment variables around its checks.
 */
#include "platform/http.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <thread>

#include "tests/support/misbehaving_server.h"

namespace platform {
namespace {

// Handlers are registered before binding. SetUp waits until the server runs, so a test's first
// request cannot race the listener and fail with a refused connection.
class HttpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.Get("/hello", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("hi", "text/plain");
    });
    server_.Get("/missing", [](const httplib::Request&, httplib::Response& res) {
      res.status = 404;
      res.set_content("no", "text/plain");
    });
    server_.Post("/echo", [](const httplib::Request& req, httplib::Response& res) {
      // Echoes the method, body, Content-Type, User-Agent and Accept, so a test can see exactly
      // which headers the client put on the wire, including an empty Accept.
      res.set_content(req.method + " " + req.body + " " + req.get_header_value("Content-Type") +
                          " ua=" + req.get_header_value("User-Agent") +
                          " accept=" + req.get_header_value("Accept"),
                      "application/json; charset=utf-8");
    });
    server_.Get("/echo", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(req.method + " " + req.body, "text/plain");
    });
    server_.Post("/see-other", [](const httplib::Request&, httplib::Response& res) {
      res.set_redirect("/echo", 303);
    });
    server_.Post("/temporary", [](const httplib::Request&, httplib::Response& res) {
      res.set_redirect("/echo", 307);
    });
    server_.Get("/loop", [](const httplib::Request&, httplib::Response& res) {
      res.set_redirect("/loop", 302);
    });
    server_.Get("/big", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(std::string(100000, 'x'), "text/plain");
    });
    // Binding to port 0 on loopback picks a free port, so parallel test runs do not collide; url()
    // builds addresses from it.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  void TearDown() override {
    // stop() must come first: until then listen_after_bind never returns and join() would block
    // forever.
    server_.stop();
    thread_.join();
  }
  std::string url(const std::string& path) {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

TEST_F(HttpTest, StatusLineBodyAndContentType) {
  HttpClient client;
  auto ok = client.perform({.method = "GET", .url = url("/hello")});
  ASSERT_TRUE(ok) << ok.error().text();
  EXPECT_EQ(ok->status, 200);
  EXPECT_EQ(ok->statusLine, "200 OK");
  EXPECT_EQ(ok->body, "hi");
  EXPECT_EQ(ok->contentType, "text/plain");
  // The same client serves a second exchange. A 404 is still a success, with its reason phrase in
  // statusLine.
  auto nf = client.perform({.method = "GET", .url = url("/missing")});
  ASSERT_TRUE(nf);
  EXPECT_EQ(nf->statusLine, "404 Not Found");
}

TEST_F(HttpTest, PostSendsBodyHeadersAndNoDefaultAccept) {
  HttpClient client(HttpOptions{.userAgent = "zelk-test/1"});
  auto r = client.perform({.method = "POST",
                           .url = url("/echo"),
                           .headers = {{"Content-Type", "application/json"}},
                           .body = "{}"});
  ASSERT_TRUE(r);
  // "accept=" is empty because setHeaders sends a bare "Accept:", which drops libcurl's default.
  // "ua=" shows the options' User-Agent, since the request names none.
  EXPECT_EQ(r->body, "POST {} application/json ua=zelk-test/1 accept=");
}

TEST_F(HttpTest, RedirectRules) {
  HttpClient client;
  auto seeOther = client.perform({.method = "POST", .url = url("/see-other"), .body = "x"});
  ASSERT_TRUE(seeOther);
  EXPECT_EQ(seeOther->body, "GET ");  // 303 turns into a GET without body
  auto temporary = client.perform({.method = "POST", .url = url("/temporary"), .body = "x"});
  ASSERT_TRUE(temporary);
  // A 307 keeps the method and the body. Only the start is pinned; the rest depends on headers
  // this test does not set.
  EXPECT_TRUE(temporary->body.starts_with("POST x ")) << temporary->body;
  // /loop redirects to itself until maxRedirects (10 by default) is passed, which is a transport
  // error.
  auto loop = client.perform({.method = "GET", .url = url("/loop")});
  ASSERT_FALSE(loop);
  EXPECT_EQ(loop.error().kind(), base::ErrorKind::kTransport);
}

TEST_F(HttpTest, TransportFailuresNameMethodAndUrl) {
  HttpClient client;
  // With no "://", splitUrl yields an empty scheme. The request fails before libcurl runs, with an
  // empty quoted scheme and the method word "Post".
  auto noScheme = client.perform({.method = "POST", .url = "127.0.0.1:1/x"});
  ASSERT_FALSE(noScheme);
  EXPECT_EQ(noScheme.error().text(), "Post \"127.0.0.1:1/x\": unsupported protocol scheme \"\"");
  EXPECT_EQ(noScheme.error().kind(), base::ErrorKind::kTransport);
  // Nothing listens on port 1, so the connect fails. Only the prefix is checked, since the rest is
  // libcurl's own text.
  auto refused = client.perform({.method = "GET", .url = "http://127.0.0.1:1/x"});
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().text().starts_with("Get \"http://127.0.0.1:1/x\": "));
  EXPECT_EQ(refused.error().kind(), base::ErrorKind::kTransport);
}

TEST_F(HttpTest, BodyLimitAndStreaming) {
  // 100000 bytes against a limit of 1000: refused by the announced length or by readBody's running
  // count, either way kTransport.
  HttpClient limited(HttpOptions{.maxBodyBytes = 1000});
  auto r = limited.perform({.method = "GET", .url = url("/big")});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), base::ErrorKind::kTransport);

  HttpClient streaming;
  size_t seen = 0;
  long status = 0;
  // The reader sees every byte (100000 in all) with the head already filled in, and nothing is
  // kept in body.
  auto s = streaming.perform({.method = "GET", .url = url("/big")},
                             [&](const HttpResponse& head, std::string_view chunk) {
                               status = head.status;
                               seen += chunk.size();
                               return true;
                             });
  ASSERT_TRUE(s);
  EXPECT_EQ(seen, 100000u);
  EXPECT_EQ(status, 200);
  EXPECT_TRUE(s->body.empty());
}

// A reader that throws stops the transfer; the exception comes out of
// perform() (never through libcurl's C frames) and the client still works.
TEST_F(HttpTest, AnExceptionInTheReaderComesOutOfPerform) {
  HttpClient client;
  const auto throwing = [](const HttpResponse&, std::string_view) -> bool {
    throw std::runtime_error("reader gave up");
  };
  // The inner catch checks the message, then rethrows so EXPECT_THROW sees the exception type.
  EXPECT_THROW(
      {
        try {
          (void)client.perform({.method = "GET", .url = url("/big")}, throwing);
        } catch (const std::runtime_error& e) {
          EXPECT_STREQ(e.what(), "reader gave up");
          throw;
        }
      },
      std::runtime_error);
  // guarded() caught the throw inside the callback, so the same handle still completes a plain
  // request.
  auto again = client.perform({.method = "GET", .url = url("/hello")});
  ASSERT_TRUE(again) << again.error().text();
  EXPECT_EQ(again->body, "hi");
}

// A body whose announced length is over the limit is refused before a byte
// of it is read, and with the same error as one that outgrows the limit.
TEST(HttpBodyLimit, AnnouncedLengthOverTheLimitIsNotRead) {
  testsupport::MisbehavingServer server;
  server.setAnswer("/huge", testsupport::hugeBody(100'000'000, "application/octet-stream"));
  // The limit is 1 << 20 = 1048576 bytes against 100000000 announced. libcurl refuses before any
  // body arrives, so seen stays 0 and the text names 1048576.
  HttpClient client(HttpOptions{.maxBodyBytes = 1 << 20});
  size_t seen = 0;
  auto r = client.perform({.method = "GET", .url = server.url() + "/huge"},
                          [&](const HttpResponse&, std::string_view chunk) {
                            seen += chunk.size();
                            return true;
                          });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(),
            "Get \"" + server.url() + "/huge\": response body larger than 1048576 bytes");
  EXPECT_EQ(r.error().kind(), base::ErrorKind::kTransport);
  EXPECT_EQ(seen, 0u);
}

// The floor on the pace: a transfer that brings less than minRate bytes a
// second over a whole window ends, whether it trickles or comes in bursts
// with long gaps; one well above the floor runs to its end.
TEST(HttpRateFloor, EndsATransferUnderTheFloorOverAWindow) {
  using std::chrono::milliseconds;
  // `count` pieces of `size` bytes, `pause` apart, after the head.
  auto paced = [](size_t size, size_t count, milliseconds pause) {
    // Content-Length is size * count, and the connection closes after the last piece.
    testsupport::RawAnswer a;
    a.head = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
             std::to_string(size * count) + "\r\nConnection: close\r\n\r\n";
    a.pieces = [size, count](size_t i) -> std::optional<std::string> {
      if (i >= count) return std::nullopt;
      return std::string(size, 'x');
    };
    a.pause = pause;
    return a;
  };
  const struct {
    const char* name;
    testsupport::RawAnswer answer;
    bool ends;
  } cases[] = {
      {"a trickle of 500 bytes a second", paced(50, 60, milliseconds(100)), true},
      {"bursts of 700 bytes a second apart", paced(700, 6, milliseconds(1000)), true},
      {"16 KiB every 100 ms", paced(16 << 10, 20, milliseconds(100)), false},
  };
  for (const auto& c : cases) {
    // A fresh server per case, so one case's answer cannot reach another.
    testsupport::MisbehavingServer server;
    server.setAnswer("/paced", c.answer);
    HttpClient client(HttpOptions{.minRate = 1024, .rateWindow = std::chrono::seconds(1)});
    auto r = client.perform({.method = "GET", .url = server.url() + "/paced"});
    if (!c.ends) {
      ASSERT_TRUE(r) << c.name << ": " << r.error().text();
      continue;
    }
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().text(), "Get \"" + server.url() +
                                    "/paced\": Operation too slow: less than 1024 bytes per "
                                    "second over 1 seconds")
        << c.name;
    EXPECT_EQ(r.error().kind(), base::ErrorKind::kTransport) << c.name;
  }
}

TEST(ProxyForUrl, EnvironmentRules) {
  // The upper-case spelling for https and the lower-case one for http show that both spellings are
  // read.
  setenv("HTTPS_PROXY", "http://proxy:3128", 1);
  setenv("http_proxy", "http://lower:3128", 1);
  // "skip.example" also matches a.skip.example. ".inner.example:8443" matches only port 8443, so
  // b.inner.example on the default 443 still goes through the proxy.
  setenv("NO_PROXY", "skip.example, .inner.example:8443", 1);
  EXPECT_EQ(proxyForUrl("https://mgr.example/x"), "http://proxy:3128");
  EXPECT_EQ(proxyForUrl("http://mgr.example/x"), "http://lower:3128");
  EXPECT_EQ(proxyForUrl("https://a.skip.example/x"), "");
  EXPECT_EQ(proxyForUrl("https://b.inner.example:8443/x"), "");
  EXPECT_EQ(proxyForUrl("https://b.inner.example/x"), "http://proxy:3128");
  // Loopback addresses and localhost are never proxied, whatever the environment says.
  EXPECT_EQ(proxyForUrl("http://127.0.0.1:8080/x"), "");
  EXPECT_EQ(proxyForUrl("http://localhost:8080/x"), "");
  // The variables are cleared so later tests in the same process connect directly.
  unsetenv("HTTPS_PROXY");
  unsetenv("http_proxy");
  unsetenv("NO_PROXY");
}

}  // namespace
}  // namespace platform
