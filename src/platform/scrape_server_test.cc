// The scrape listener against well-behaved and hostile clients on loopback:
// the answers it gives, the requests it drops, and that a client holding
// every slot, or not reading its answer, delays the others only until its
// deadline and never the threads that update the page's values.
#include "platform/scrape_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <thread>
#include <vector>

#include "platform/unique_fd.h"

namespace platform {
namespace {

using namespace std::chrono_literals;

TEST(ParseListenAddress, ReadsNumericAddressesOnly) {
  struct Case {
    std::string in;
    std::string host;  // empty: an error containing `error`
    int port = 0;
    bool ipv6 = false;
    std::string error;
  };
  const Case cases[] = {
      {"127.0.0.1:9464", "127.0.0.1", 9464, false, ""},
      {"0.0.0.0:1", "0.0.0.0", 1, false, ""},
      {"[::1]:9464", "::1", 9464, true, ""},
      {"[::]:65535", "::", 65535, true, ""},
      {"127.0.0.1:0", "127.0.0.1", 0, false, ""},  // the system picks the port
      {"127.0.0.1", "", 0, false, "missing port"},
      {"127.0.0.1:", "", 0, false, "bad port"},
      {"127.0.0.1:65536", "", 0, false, "bad port"},
      {"127.0.0.1:94a", "", 0, false, "bad port"},
      {"127.0.0.1:+80", "", 0, false, "bad port"},
      {"127.0.0.1:000009464", "", 0, false, "bad port"},
      {":9464", "", 0, false, "missing address"},
      {"localhost:9464", "", 0, false, "not a numeric IP address \"localhost\""},
      {"::1:9464", "", 0, false, "brackets"},
      {"[::1]9464", "", 0, false, "missing port"},
      {"[::1:9464", "", 0, false, "missing ']'"},
      {"[127.0.0.1]:9464", "", 0, false, "not a numeric IP address"},
      {"256.0.0.1:9464", "", 0, false, "not a numeric IP address"},
      {"bad\nvalue:1", "", 0, false, "\"bad\\nvalue\""},  // escaped for the log line
  };
  for (const Case& c : cases) {
    auto r = parseListenAddress(c.in);
    if (c.host.empty()) {
      ASSERT_FALSE(r) << c.in;
      EXPECT_NE(r.error().text().find(c.error), std::string::npos)
          << c.in << ": " << r.error().text();
    } else {
      ASSERT_TRUE(r) << c.in << ": " << r.error().text();
      EXPECT_EQ(r->host, c.host);
      EXPECT_EQ(r->port, c.port);
      EXPECT_EQ(r->ipv6, c.ipv6);
    }
  }
}

// A client socket connected to the server.
// `receiveBuffer` set before connecting makes a client whose window fills
// at once.
UniqueFd connectTo(uint16_t port, bool ipv6 = false, int receiveBuffer = 0) {
  UniqueFd fd(::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0));
  timeval tv{10, 0};  // no test waits on a read longer than this
  ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  if (receiveBuffer > 0) {
    ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
  }
  int rc;
  if (ipv6) {
    sockaddr_in6 sa{};
    sa.sin6_family = AF_INET6;
    sa.sin6_port = htons(port);
    sa.sin6_addr = in6addr_loopback;
    rc = ::connect(fd.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  } else {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    rc = ::connect(fd.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  }
  EXPECT_EQ(rc, 0) << std::strerror(errno);
  return fd;
}

void sendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return;  // the server may already have dropped us
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

// Everything the server sends until it closes; "<reset>" or "<timeout>"
// appended when the connection ends otherwise.
std::string readAll(int fd) {
  std::string got;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n == 0) return got;
    if (n < 0) return got + (errno == EAGAIN || errno == EWOULDBLOCK ? "<timeout>" : "<reset>");
    got.append(buf, static_cast<size_t>(n));
  }
}

std::string exchange(uint16_t port, std::string_view request, bool ipv6 = false) {
  UniqueFd fd = connectTo(port, ipv6);
  sendAll(fd.get(), request);
  return readAll(fd.get());
}

struct Served {
  std::unique_ptr<ScrapeServer> server;
  std::atomic<int> renders{0};
};

std::unique_ptr<ScrapeServer> serve(ScrapeServerOptions options, PageFn page,
                                    const char* address = "127.0.0.1:0") {
  auto a = parseListenAddress(address);
  EXPECT_TRUE(a);
  auto s = ScrapeServer::start(*a, std::move(options), std::move(page));
  EXPECT_TRUE(s) << s.error().text();
  return std::move(*s);
}

ScrapeServerOptions shortLimits() {
  ScrapeServerOptions o;
  o.contentType = "text/plain; version=0.0.4; charset=utf-8";
  o.maxConnections = 2;
  o.maxRequestBytes = 1024;
  o.requestTimeout = 300ms;
  o.writeTimeout = 300ms;
  return o;
}

TEST(ScrapeServer, AnswersOnlyGetOfItsPath) {
  auto server = serve(shortLimits(), [] { return std::string("x_total 1\n"); });
  EXPECT_TRUE(server->boundAddress().starts_with("127.0.0.1:"));
  EXPECT_NE(server->port(), 0);
  struct Case {
    std::string request, response;
  };
  const std::string ok =
      "HTTP/1.1 200 OK\r\nContent-Type: text/plain; version=0.0.4; charset=utf-8\r\n"
      "Content-Length: 10\r\nConnection: close\r\n\r\nx_total 1\n";
  const std::string notFound =
      "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain; charset=utf-8\r\n"
      "Content-Length: 10\r\nConnection: close\r\n\r\nnot found\n";
  const std::string notAllowed =
      "HTTP/1.1 405 Method Not Allowed\r\nContent-Type: text/plain; charset=utf-8\r\n"
      "Content-Length: 19\r\nAllow: GET\r\nConnection: close\r\n\r\nmethod not allowed\n";
  const std::string bad =
      "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain; charset=utf-8\r\n"
      "Content-Length: 12\r\nConnection: close\r\n\r\nbad request\n";
  // A scrape as Prometheus sends it (targetScraper.scrape in its
  // scrape/scrape.go: Accept, Accept-Encoding gzip, User-Agent, the timeout
  // header written with %f). The answer is plain text whatever it accepts,
  // which Prometheus takes; it is not compressed.
  const std::string scrape =
      "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1:9464\r\nUser-Agent: Prometheus/2.42.0\r\n"
      "Accept: application/openmetrics-text;version=1.0.0,application/openmetrics-text;"
      "version=0.0.1;q=0.75,text/plain;version=0.0.4;q=0.5,*/*;q=0.1\r\n"
      "Accept-Encoding: gzip\r\nX-Prometheus-Scrape-Timeout-Seconds: 10.000000\r\n\r\n";
  const Case cases[] = {
      {scrape, ok},
      {"GET /metrics HTTP/1.0\r\n\r\n", ok},
      {"GET /metrics?name[]=x HTTP/1.1\r\n\r\n", ok},
      {"GET /metrics HTTP/1.1\n\n", ok},  // bare line feeds
      {"GET / HTTP/1.1\r\n\r\n", notFound},
      {"GET /metrics/ HTTP/1.1\r\n\r\n", notFound},
      {"GET /metricsx HTTP/1.1\r\n\r\n", notFound},
      {"POST /metrics HTTP/1.1\r\nContent-Length: 0\r\n\r\n", notAllowed},
      {"HEAD /metrics HTTP/1.1\r\n\r\n", notAllowed},
      {"get /metrics HTTP/1.1\r\n\r\n", notAllowed},  // methods are case-sensitive
      {"GARBAGE\r\n\r\n", bad},
      {"GET /metrics\r\n\r\n", bad},
      {"GET  /metrics HTTP/1.1\r\n\r\n", bad},
  };
  for (const Case& c : cases)
    EXPECT_EQ(exchange(server->port(), c.request), c.response) << c.request;
}

TEST(ScrapeServer, ListensOnIpv6Loopback) {
  auto server = serve(
      shortLimits(), [] { return std::string("up 1\n"); }, "[::1]:0");
  EXPECT_TRUE(server->boundAddress().starts_with("[::1]:"));
  EXPECT_TRUE(exchange(server->port(), "GET /metrics HTTP/1.1\r\n\r\n", true).ends_with("up 1\n"));
}

TEST(ScrapeServer, AnAddressInUseIsAnError) {
  auto first = serve(shortLimits(), [] { return std::string(); });
  auto a = parseListenAddress("127.0.0.1:" + std::to_string(first->port()));
  auto second = ScrapeServer::start(*a, shortLimits(), [] { return std::string(); });
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().text(),
            "listen on 127.0.0.1:" + std::to_string(first->port()) + ": Address already in use");
}

TEST(ScrapeServer, DropsOversizedAndSlowRequestsWithoutAnAnswer) {
  auto server = serve(shortLimits(), [] { return std::string("x 1\n"); });
  // A head past 1024 bytes: closed once the limit is passed, nothing sent.
  {
    UniqueFd fd = connectTo(server->port());
    sendAll(fd.get(), "GET /metrics HTTP/1.1\r\nX-Pad: " + std::string(2000, 'a'));
    const std::string got = readAll(fd.get());
    EXPECT_TRUE(got == "" || got == "<reset>") << got;
  }
  // The same size split at the limit, with the blank line past it.
  {
    UniqueFd fd = connectTo(server->port());
    sendAll(fd.get(), "GET /metrics HTTP/1.1\r\nX-Pad: " + std::string(1000, 'a') + "\r\n\r\n");
    const std::string got = readAll(fd.get());
    EXPECT_TRUE(got == "" || got == "<reset>") << got;
  }
  // Half a request, then silence: dropped at the request deadline.
  {
    UniqueFd fd = connectTo(server->port());
    sendAll(fd.get(), "GET /metr");
    EXPECT_EQ(readAll(fd.get()), "");
  }
  // A request that trickles in, never finishing: the deadline counts from
  // the connection, not from the last byte.
  {
    UniqueFd fd = connectTo(server->port());
    const auto began = std::chrono::steady_clock::now();
    std::atomic<bool> done{false};
    std::thread trickle([&] {
      while (!done && std::chrono::steady_clock::now() - began < 4s) {
        sendAll(fd.get(), "a");
        std::this_thread::sleep_for(20ms);
      }
    });
    const std::string got = readAll(fd.get());
    done = true;
    trickle.join();
    EXPECT_TRUE(got == "" || got == "<reset>") << got;
  }
  // The server still answers.
  EXPECT_TRUE(exchange(server->port(), "GET /metrics HTTP/1.1\r\n\r\n").ends_with("x 1\n"));
}

// Clients that hold every slot (silent, or not reading a large answer) keep
// a scraper waiting until their deadlines, then it is served; the thread
// that updates the values never waits on any of them.
TEST(ScrapeServer, HostileClientsDelayScrapesOnlyUntilTheirDeadlines) {
  std::atomic<uint64_t> updates{0};
  // Far more than the non-reader's window and the server's send buffer
  // (Linux grows it up to 4 MiB by default) hold.
  const std::string big(12 << 20, 'x');
  ScrapeServerOptions options = shortLimits();
  options.writeTimeout = 3s;  // time enough for a reader to take 12 MiB
  auto server = serve(
      options, [&] { return "updates " + std::to_string(updates.load()) + "\n" + big + "\n"; });

  std::atomic<bool> stop{false};
  std::thread loop([&] {
    while (!stop) updates.fetch_add(1, std::memory_order_relaxed);
  });

  // One silent client and one that asks and never reads: both slots taken.
  UniqueFd silent = connectTo(server->port());
  UniqueFd nonReader = connectTo(server->port(), false, 4096);
  sendAll(nonReader.get(), "GET /metrics HTTP/1.1\r\n\r\n");
  const auto asked = std::chrono::steady_clock::now();

  // Several scrapers at once, queued behind them in the kernel's backlog.
  std::vector<std::thread> scrapers;
  std::atomic<int> served{0};
  for (int i = 0; i < 4; ++i) {
    scrapers.emplace_back([&] {
      const std::string got = exchange(server->port(), "GET /metrics HTTP/1.1\r\n\r\n");
      if (got.starts_with("HTTP/1.1 200 OK\r\n") && got.ends_with(big + "\n")) ++served;
    });
  }
  const uint64_t before = updates.load();
  for (auto& t : scrapers) t.join();
  EXPECT_EQ(served.load(), 4);
  EXPECT_GT(updates.load(), before);

  // The hostile ones were dropped: the silent one got nothing, the other,
  // reading only once its deadline has passed, part of its answer at most.
  EXPECT_EQ(readAll(silent.get()), "");
  std::this_thread::sleep_until(asked + options.writeTimeout + 1s);
  const std::string partial = readAll(nonReader.get());
  EXPECT_LT(partial.size(), big.size());
  stop = true;
  loop.join();
}

TEST(ScrapeServer, StopsWithOpenConnections) {
  auto server = serve(shortLimits(), [] { return std::string(); });
  UniqueFd open = connectTo(server->port());
  sendAll(open.get(), "GET /");
  server.reset();  // joins its thread; the open connection is closed
  const std::string got = readAll(open.get());
  EXPECT_TRUE(got == "" || got == "<reset>") << got;
}

}  // namespace
}  // namespace platform
