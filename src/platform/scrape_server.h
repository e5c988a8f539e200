// A small HTTP server for one read-only page (the agent's GET /metrics): one
// thread, a few connections at a time, one request per connection, bounded
// in size and time, so a slow or hostile client costs that thread a little
// and nobody else anything.
//
// Per connection: the request head must arrive whole (up to the blank line)
// within `requestTimeout` and `maxRequestBytes`, else the connection is
// closed without an answer. "GET <path>" (a query ignored) is answered 200
// with the page, another method 405 (Allow: GET), another path 404, a
// malformed request line 400; every answer carries Content-Length and
// "Connection: close", must leave within `writeTimeout`, and ends the
// connection. While `maxConnections` are open, new ones wait in the kernel's
// queue.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"

namespace platform {

// An IP address and port to listen on: "127.0.0.1:9464", "[::1]:9464",
// "0.0.0.0:9464", "[::]:9464". Only numeric addresses: no name lookup, so the
// server binds exactly the address given. Port 0 lets the system choose.
struct ListenAddress {
  std::string host;  // the address without brackets
  uint16_t port = 0;
  bool ipv6 = false;
};

// Reads "host:port" as above. Errors: "missing port", "bad port \"x\"",
// "not a numeric IP address \"x\"" (with the text as given, escaped). Pure.
base::Result<ListenAddress> parseListenAddress(std::string_view text);

struct ScrapeServerOptions {
  std::string path = "/metrics";
  std::string contentType = "text/plain; charset=utf-8";
  size_t maxConnections = 4;
  size_t maxRequestBytes = 8192;
  std::chrono::milliseconds requestTimeout{5000};
  std::chrono::milliseconds writeTimeout{10000};
};

// Makes the page's body; runs on the server's thread, once per GET.
using PageFn = std::function<std::string()>;

// The whole answer (status line, headers, body) to a request head (the bytes
// before the blank line), as described above; `page` is called only for a
// GET of options.path, and what it throws becomes a 500. Pure apart from
// `page`.
std::string scrapeAnswer(std::string_view head, const ScrapeServerOptions& options,
                         const PageFn& page);

class ScrapeServer {
 public:
  // Binds and listens on `address` (SO_REUSEADDR; an IPv6 socket takes IPv6
  // only) and starts the server's thread. Errors: "listen on <address>:
  // <system error>" when the socket cannot be made or bound.
  static base::Result<std::unique_ptr<ScrapeServer>> start(const ListenAddress& address,
                                                           ScrapeServerOptions options,
                                                           PageFn page);

  // Stops the thread and closes every socket.
  ~ScrapeServer();
  ScrapeServer(const ScrapeServer&) = delete;
  ScrapeServer& operator=(const ScrapeServer&) = delete;

  // The bound address with the actual port: "127.0.0.1:9464", "[::1]:9464".
  const std::string& boundAddress() const { return bound_; }
  uint16_t port() const { return port_; }

  struct Impl;

 private:
  ScrapeServer() = default;

  std::unique_ptr<Impl> impl_;
  std::string bound_;
  uint16_t port_ = 0;
};

}  // namespace platform
