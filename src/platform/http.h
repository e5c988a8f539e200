// The one HTTP seam (libcurl). An HttpClient is one client of the agent: it
// owns its connection, its cookies and its settings, and lives for one
// operation. Not thread-safe: each thread (each operation) makes its own.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace platform {

struct HttpRequest {
  std::string method = "GET";  // "GET" or "POST"
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;  // in order
  std::string body;                                          // sent for POST (with Content-Length)
};

struct HttpResponse {
  long status = 0;          // final status after redirects
  std::string statusLine;   // code and reason phrase: "404 Not Found"
  std::string contentType;  // the "Content-Type" header, or empty
  std::string body;         // the whole body (empty when streamed to onData)
};

struct HttpOptions {
  // TCP connect plus TLS handshake: libcurl bounds the two only together.
  std::chrono::seconds connectTimeout{30};
  std::chrono::seconds tlsHandshakeTimeout{10};  // the TLS handshake on its own
  std::chrono::seconds keepAlive{30};            // TCP keep-alive interval
  std::chrono::seconds totalTimeout{0};          // whole exchange; 0 = no limit
  std::chrono::seconds stallTimeout{0};          // no byte received for this long ends
                                                 // the exchange; 0 = no limit
  // A floor on the pace: an exchange that receives fewer than minRate bytes
  // a second on average over any rateWindow (counted from its start,
  // headers included) ends. 0 in either = no floor.
  size_t minRate = 0;
  std::chrono::seconds rateWindow{0};
  long maxRedirects = 10;                // more is a transport error
  bool acceptGzip = true;                // offer gzip and decode it
  bool keepCookies = true;               // for the life of the client
  std::string userAgent = "zelk-agent";  // empty: no User-Agent header
  size_t maxBodyBytes = 0;               // 0 = no limit; more (or more announced) is an error
  // A PEM file of the authorities to trust in place of the system's; empty:
  // the system's. Tests point it at an authority of their own.
  std::string caFile;
};

// Called with each piece of the body as it arrives, with the response's status
// line and headers already known. Return false to stop the transfer; perform()
// then fails with an error of kind kGeneric, and the caller reports its own
// reason for stopping.
using HttpDataFn = std::function<bool(const HttpResponse& head, std::string_view chunk)>;

class HttpClient {
 public:
  explicit HttpClient(HttpOptions options = {});
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // One exchange. Any HTTP answer, whatever its status, is a success here;
  // failures with no usable answer (resolve, connect, proxy, TLS, time-out,
  // connection dropped mid-body, too many redirects, body over the limit,
  // pace under the floor) are errors of kind kTransport whose text names the
  // method and URL, and the limit where one was passed:
  //   Post "http://127.0.0.1:1/v1/x": Couldn't connect to server ...
  //   Get "http://h/x": response body larger than 65536 bytes
  //   Get "http://h/x": Operation too slow: less than 1024 bytes per second over 60 seconds
  // Redirects are followed from http to http or https and from https to
  // https only; a redirect from https to plain http is never followed and
  // fails with an error of kind kGeneric:
  //   Get "https://a/x": refused redirect from https to http: "http://b/x"
  // With onData, the body is handed over piece by piece and not kept. Every
  // socket is opened close-on-exec. An exception thrown by onData (or by a
  // failed allocation while reading) ends the transfer and is thrown again
  // from here, never through libcurl.
  base::Result<HttpResponse> perform(const HttpRequest& request, const HttpDataFn& onData = {});

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The proxy for a URL from the standard environment variables (HTTPS_PROXY /
// https_proxy for https, HTTP_PROXY / http_proxy for http, NO_PROXY /
// no_proxy exceptions; the upper-case spelling first). Loopback hosts and
// "localhost" never use a proxy. Empty: connect directly.
std::string proxyForUrl(std::string_view url);

// The reason phrase of a status code ("Not Found"), empty when unknown.
std::string_view statusText(long code);

}  // namespace platform
