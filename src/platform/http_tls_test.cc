// The HTTP client against an HTTPS server with an authority of the test's
// own: which redirects are followed, and the TLS handshake's own time limit.
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <thread>

#include "platform/http.h"
#include "tests/support/misbehaving_server.h"
#include "tests/support/tls_server.h"

namespace platform {
namespace {

class PlainServer {
 public:
  ~PlainServer() {
    server_.stop();
    if (thread_.joinable()) thread_.join();
  }
  httplib::Server& server() { return server_; }
  void start() {
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
};

class HttpsRedirects : public ::testing::Test {
 protected:
  void SetUp() override {
    auto answer = [](const char* who) {
      return [who](const httplib::Request& req, httplib::Response& res) {
        res.set_content(std::string(who) + " " + req.method + " " + req.body, "text/plain");
      };
    };
    auto redirect = [](std::function<std::string()> to, int code) {
      return [to, code](const httplib::Request&, httplib::Response& res) {
        res.set_redirect(to(), code);
      };
    };
    // Routes are fixed before either server listens; targets are read at
    // request time, when both ports are known.
    auto& s = tls_.server();
    s.Get("/end", answer("tls"));
    s.Post("/end", answer("tls"));
    s.Get("/relative", redirect([] { return "/end"; }, 302));
    s.Get("/to-tls", redirect([this] { return tls_.url() + "/end"; }, 301));
    s.Get("/to-plain", redirect([this] { return plain_.url() + "/end"; }, 302));
    s.Post("/to-plain", redirect([this] { return plain_.url() + "/end"; }, 307));
    s.Get("/to-plain-upper",
          redirect([this] { return "HTTP://" + plain_.url().substr(7) + "/end"; }, 308));
    s.Get("/then-plain", redirect([this] { return plain_.url() + "/end"; }, 303));
    // A downgraded redirect must never get here.
    auto& p = plain_.server();
    p.Get("/end", [this, a = answer("plain")](const httplib::Request& req, httplib::Response& res) {
      ++plainEnd_;
      a(req, res);
    });
    p.Post("/end",
           [this, a = answer("plain")](const httplib::Request& req, httplib::Response& res) {
             ++plainEnd_;
             a(req, res);
           });
    p.Get("/up", redirect([this] { return tls_.url() + "/end"; }, 302));
    p.Get("/up-then-down", redirect([this] { return tls_.url() + "/then-plain"; }, 302));
    p.Get("/sideways", redirect([] { return "/end"; }, 302));
    tls_.start();
    plain_.start();
  }

  HttpOptions trusting() const { return HttpOptions{.caFile = tls_.caFile()}; }

  std::atomic<int> plainEnd_{0};  // outlives both servers
  testsupport::TlsServer tls_;
  PlainServer plain_;
};

TEST_F(HttpsRedirects, FollowedUnlessTheyLeaveHttps) {
  struct Case {
    const char* name;
    std::string method;
    std::string url;
    std::string body;  // answered; empty when the redirect is refused
  };
  const Case cases[] = {
      {"https to https, relative", "GET", tls_.url() + "/relative", "tls GET "},
      {"https to https, absolute", "GET", tls_.url() + "/to-tls", "tls GET "},
      {"http to https", "GET", plain_.url() + "/up", "tls GET "},
      {"http to http", "GET", plain_.url() + "/sideways", "plain GET "},
      {"https to http", "GET", tls_.url() + "/to-plain", ""},
      {"https to http, signed body by 307", "POST", tls_.url() + "/to-plain", ""},
      {"https to HTTP in capitals", "GET", tls_.url() + "/to-plain-upper", ""},
      {"http to https to http", "GET", plain_.url() + "/up-then-down", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int plainBefore = plainEnd_;
    HttpClient client(trusting());
    auto r = client.perform({.method = c.method, .url = c.url, .body = "signed"});
    if (!c.body.empty()) {
      ASSERT_TRUE(r) << r.error().text();
      EXPECT_EQ(r->status, 200);
      EXPECT_TRUE(r->body.starts_with(c.body)) << r->body;
      continue;
    }
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().text().find(": refused redirect from https to http: \"") !=
                std::string::npos)
        << r.error().text();
    EXPECT_NE(r.error().text().find(plain_.url().substr(7) + "/end\""), std::string::npos)
        << r.error().text();
    // Asking again gets the same redirect: no transport failure to retry.
    EXPECT_EQ(r.error().kind(), base::ErrorKind::kGeneric);
    EXPECT_EQ(plainEnd_ - plainBefore, 0);
  }
}

TEST_F(HttpsRedirects, TheErrorNamesRequestAndTarget) {
  HttpClient client(trusting());
  auto r = client.perform({.method = "POST", .url = tls_.url() + "/to-plain", .body = "x"});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "Post \"" + tls_.url() +
                                  "/to-plain\": refused redirect from https to http: \"" +
                                  plain_.url() + "/end\"");
}

TEST_F(HttpsRedirects, TheTestAuthorityIsTrustedOnlyWhenNamed) {
  HttpClient client;  // the system's authorities
  auto r = client.perform({.method = "GET", .url = tls_.url() + "/end"});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), base::ErrorKind::kTransport);
}

// A server that takes the connection and never answers the TLS client hello:
// the handshake's own limit ends the exchange long before the connect limit.
TEST(TlsHandshake, HasItsOwnLimit) {
  testsupport::MisbehavingServer silent;
  silent.setAnswer("/x", testsupport::neverAnswer());
  const std::string url = "https://" + silent.hostPort() + "/x";
  HttpClient client(HttpOptions{.connectTimeout = std::chrono::seconds(60),
                                .tlsHandshakeTimeout = std::chrono::seconds(1)});
  auto r = client.perform({.method = "GET", .url = url});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "Get \"" + url + "\": TLS handshake timeout after 1 seconds");
  EXPECT_EQ(r.error().kind(), base::ErrorKind::kTransport);
}

// The limit covers the handshake only: a server that takes longer than it to
// answer over an established connection is waited for.
TEST(TlsHandshake, DoesNotLimitTheAnswer) {
  testsupport::TlsServer tls;
  std::atomic<int> answered{0};
  tls.server().Get("/slow", [&](const httplib::Request&, httplib::Response& res) {
    // Longer than the handshake limit below, by the server's own clock.
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    res.set_content("late", "text/plain");
    ++answered;
  });
  tls.start();
  HttpClient client(
      HttpOptions{.tlsHandshakeTimeout = std::chrono::seconds(1), .caFile = tls.caFile()});
  for (int i = 0; i < 2; ++i) {  // a fresh connection, then a reused one
    auto r = client.perform({.method = "GET", .url = tls.url() + "/slow"});
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->body, "late");
  }
  EXPECT_EQ(answered, 2);
}

}  // namespace
}  // namespace platform
