#include "platform/http.h"

#include <curl/curl.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>

#include "platform/ca_roots.h"
#include "platform/descriptors.h"

namespace platform {
namespace {

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using CurlPtr = std::unique_ptr<CURL, CurlDeleter>;
using SlistPtr = std::unique_ptr<curl_slist, SlistDeleter>;

void globalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

bool iequals(std::string_view a, std::string_view b) { return lower(a) == lower(b); }

std::string trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return std::string(s);
}

// "POST" -> "Post", the way the agent names a method in its errors.
std::string methodWord(std::string_view method) {
  std::string w = lower(method);
  if (!w.empty()) w[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(w[0])));
  return w;
}

std::string getenvFirst(const char* a, const char* b) {
  if (const char* v = std::getenv(a); v && *v) return v;
  if (const char* v = std::getenv(b); v && *v) return v;
  return {};
}

struct UrlParts {
  std::string scheme;
  std::string host;  // without brackets
  std::string port;
};

UrlParts splitUrl(std::string_view url) {
  UrlParts p;
  const size_t sep = url.find("://");
  if (sep == std::string_view::npos) return p;
  p.scheme = lower(url.substr(0, sep));
  std::string_view rest = url.substr(sep + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (const size_t at = rest.rfind('@'); at != std::string_view::npos) rest = rest.substr(at + 1);
  if (!rest.empty() && rest.front() == '[') {
    const size_t close = rest.find(']');
    p.host = std::string(rest.substr(1, close == std::string_view::npos ? rest.size() : close - 1));
    if (close != std::string_view::npos && close + 1 < rest.size() && rest[close + 1] == ':')
      p.port = std::string(rest.substr(close + 2));
  } else {
    const size_t colon = rest.rfind(':');
    p.host = std::string(rest.substr(0, colon));
    if (colon != std::string_view::npos) p.port = std::string(rest.substr(colon + 1));
  }
  p.host = lower(p.host);
  if (p.port.empty()) p.port = p.scheme == "https" ? "443" : "80";
  return p;
}

// This machine: loopback names and addresses, and the listen-everywhere
// addresses, which a connection reaches this machine through too.
bool isLoopback(const std::string& host) {
  return host == "localhost" || host.ends_with(".localhost") || host.rfind("127.", 0) == 0 ||
         host == "::1" || host == "0.0.0.0" || host == "::";
}

// NO_PROXY: "*", or comma-separated hosts / domains (".example.com" or
// "example.com" both match sub-domains), each optionally with ":port".
bool noProxyMatches(const std::string& list, const UrlParts& u) {
  size_t i = 0;
  while (i <= list.size()) {
    size_t j = list.find(',', i);
    if (j == std::string::npos) j = list.size();
    std::string entry = lower(trim(std::string_view(list).substr(i, j - i)));
    i = j + 1;
    if (entry.empty()) continue;
    if (entry == "*") return true;
    std::string port;
    if (entry.front() != '[' && std::count(entry.begin(), entry.end(), ':') == 1) {
      port = entry.substr(entry.find(':') + 1);
      entry = entry.substr(0, entry.find(':'));
    }
    if (!port.empty() && port != u.port) continue;
    if (!entry.empty() && entry.front() == '.') entry.erase(0, 1);
    if (u.host == entry || u.host.ends_with("." + entry)) return true;
  }
  return false;
}

// The scheme of an absolute URL or Location value ("http", "https"), lower
// case; empty for a relative reference, which keeps the current scheme.
std::string schemeOf(std::string_view ref) {
  size_t i = 0;
  while (i < ref.size() && (std::isalnum(static_cast<unsigned char>(ref[i])) || ref[i] == '+' ||
                            ref[i] == '-' || ref[i] == '.')) {
    ++i;
  }
  if (i == 0 || i == ref.size() || ref[i] != ':' ||
      !std::isalpha(static_cast<unsigned char>(ref[0]))) {
    return {};
  }
  return lower(ref.substr(0, i));
}

struct Transfer {
  CURL* curl = nullptr;
  const HttpDataFn* onData = nullptr;
  HttpResponse* response = nullptr;
  size_t maxBody = 0;
  size_t received = 0;  // body bytes
  size_t arrived = 0;   // header and body bytes, for the pace
  bool overLimit = false;
  bool stoppedByReader = false;
  std::string location;   // of the response being read
  std::string refusedTo;  // a redirect from https to http, not followed
  // What a callback threw: carried across libcurl (C code, which must not be
  // unwound through) and thrown again once curl_easy_perform has returned.
  std::exception_ptr thrown;
};

// Runs a callback's body; an exception ends the transfer (libcurl reads 0
// as "stop") and is kept for the caller.
template <class Fn>
size_t guarded(Transfer* t, Fn&& body) noexcept {
  try {
    return body();
  } catch (...) {
    t->thrown = std::current_exception();
    return 0;
  }
}

// A redirect that would take an https exchange to plain http: the version
// record and the executable, or a signed body, would then travel in the
// clear. Checked for every hop, before libcurl follows it.
bool isDowngrade(Transfer* t) {
  if (t->response->status < 300 || t->response->status > 399 || t->location.empty()) return false;
  if (schemeOf(t->location) != "http") return false;
  char* current = nullptr;
  curl_easy_getinfo(t->curl, CURLINFO_EFFECTIVE_URL, &current);
  return current != nullptr && schemeOf(current) == "https";
}

// The TLS handshake of the connection being set up. libcurl bounds TCP
// connect and handshake only together, so the handshake is watched through
// OpenSSL's info callback and ended from the progress callback.
struct Handshake {
  std::chrono::seconds limit{0};
  std::chrono::steady_clock::time_point started;
  bool running = false;
  bool timedOut = false;
};

void onTlsInfo(const SSL* ssl, int where, int) {
  auto* h = static_cast<Handshake*>(SSL_CTX_get_app_data(SSL_get_SSL_CTX(ssl)));
  if (h == nullptr) return;
  if ((where & SSL_CB_HANDSHAKE_START) != 0) {
    h->started = std::chrono::steady_clock::now();
    h->running = true;
  }
  if ((where & SSL_CB_HANDSHAKE_DONE) != 0) h->running = false;
}

CURLcode onSslContext(CURL*, void* sslContext, void* user) {
  auto* ctx = static_cast<SSL_CTX*>(sslContext);
  SSL_CTX_set_app_data(ctx, user);
  SSL_CTX_set_info_callback(ctx, onTlsInfo);
  return CURLE_OK;
}

// The pace of an exchange against a floor. libcurl's own low-speed limit
// judges a rolling average of a few seconds, so bursts a minute apart would
// pass it however little they bring; this judges every whole window.
struct RateFloor {
  using Clock = std::chrono::steady_clock;
  // Samples are kept this far apart at least: a few hundred per window.
  static constexpr std::chrono::milliseconds kSampleGap{250};

  size_t minRate = 0;
  std::chrono::seconds window{0};
  std::deque<std::pair<Clock::time_point, size_t>> samples;  // (when, bytes by then), oldest first
  bool tooSlow = false;

  bool on() const { return minRate > 0 && window.count() > 0; }

  void start(size_t rate, std::chrono::seconds w, Clock::time_point now) {
    minRate = rate;
    window = w;
    samples.assign(1, {now, 0});
    tooSlow = false;
  }

  // Whether fewer than a window's worth of bytes arrived since the newest
  // sample that is at least a window old. That span is never shorter than
  // the window, so a transfer is ended only when some window of it really
  // averaged under the floor.
  bool under(Clock::time_point now, size_t arrived) {
    if (now - samples.back().first >= kSampleGap) samples.emplace_back(now, arrived);
    while (samples.size() >= 2 && now - samples[1].first >= window) samples.pop_front();
    const auto& [at, bytes] = samples.front();
    if (now - at < window) return false;
    return arrived - bytes < minRate * static_cast<size_t>(window.count());
  }
};

// What the progress callback watches: the handshake, and the pace against
// the bytes of the transfer in progress.
struct Watch {
  Handshake handshake;
  RateFloor rate;
  const size_t* arrived = nullptr;  // the running transfer's count
};

// Called about once a second while a transfer runs (more often while bytes
// flow), also during the handshake.
int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* w = static_cast<Watch*>(user);
  const auto now = std::chrono::steady_clock::now();
  Handshake* h = &w->handshake;
  if (h->running && now - h->started > h->limit) {
    h->timedOut = true;
    return 1;  // aborts the transfer
  }
  if (w->rate.on() && w->arrived != nullptr && w->rate.under(now, *w->arrived)) {
    w->rate.tooSlow = true;
    return 1;
  }
  return 0;
}

// Sockets never outlive an exec: children and the restarted image must not
// inherit a connection.
curl_socket_t openSocket(void*, curlsocktype, curl_sockaddr* address) {
  return socketCloseOnExec(address->family, address->socktype, address->protocol);
}

size_t readHeader(Transfer* t, char* data, size_t size, size_t n) {
  std::string_view line(data, size * n);
  t->arrived += line.size();
  if (line.rfind("HTTP/", 0) == 0) {
    // A new response (first, interim or after a redirect): start afresh.
    std::string_view rest =
        line.substr(line.find(' ') == std::string_view::npos ? line.size() : line.find(' ') + 1);
    t->response->statusLine = trim(rest);
    t->response->contentType.clear();
    const long code = std::strtol(std::string(rest.substr(0, 3)).c_str(), nullptr, 10);
    if (t->response->statusLine.size() <= 3) {
      const std::string_view text = statusText(code);
      t->response->statusLine =
          std::to_string(code) + (text.empty() ? "" : " " + std::string(text));
    }
    t->response->status = code;
    t->location.clear();
  } else if (line == "\r\n" || line == "\n") {
    if (isDowngrade(t)) {
      t->refusedTo = t->location;
      return 0;  // ends the transfer before the redirect is followed
    }
  } else if (const size_t colon = line.find(':'); colon != std::string_view::npos) {
    if (iequals(line.substr(0, colon), "content-type")) {
      t->response->contentType = trim(line.substr(colon + 1));
    } else if (iequals(line.substr(0, colon), "location")) {
      t->location = trim(line.substr(colon + 1));
    }
  }
  return size * n;
}

size_t readBody(Transfer* t, char* data, size_t size, size_t n) {
  const size_t len = size * n;
  t->received += len;
  t->arrived += len;
  if (t->maxBody != 0 && t->received > t->maxBody) {
    t->overLimit = true;
    return 0;
  }
  if (t->onData != nullptr && *t->onData) {
    if (!(*t->onData)(*t->response, std::string_view(data, len))) {
      t->stoppedByReader = true;
      return 0;
    }
    return len;
  }
  t->response->body.append(data, len);
  return len;
}

size_t onHeader(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  return guarded(t, [&] { return readHeader(t, data, size, n); });
}

size_t onBody(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  return guarded(t, [&] { return readBody(t, data, size, n); });
}

base::Error transportError(const std::string& prefix, std::string_view why) {
  return base::Error(fmt::format("{}: {}", prefix, why), base::ErrorKind::kTransport);
}

// Why a URL that is neither http nor https cannot be fetched.
std::string unsupportedScheme(const std::string& url) {
  const size_t sep = url.find("://");
  return fmt::format("unsupported protocol scheme \"{}\"",
                     sep == std::string::npos ? std::string() : url.substr(0, sep));
}

// Where the exchange goes and how: protocols, redirects, trusted roots,
// time limits, size limit, keep-alive, content coding and proxy. `errbuf`
// must live until the exchange has ended.
void setExchangeOptions(CURL* c, const HttpOptions& o, const std::string& url,
                        const std::string& scheme, char* errbuf) {
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  // The header callback refuses a downgrade at any hop with a clear error;
  // from an https start libcurl itself will not follow one either.
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, scheme == "https" ? "https" : "http,https");
  curl_easy_setopt(c, CURLOPT_OPENSOCKETFUNCTION, openSocket);
  // The machine's trusted roots, wherever its distribution keeps them (no
  // location compiled into the TLS library fits every distribution), unless
  // the caller names its own authorities.
  const CaRoots roots = o.caFile.empty() ? systemCaRoots() : CaRoots{o.caFile, ""};
  if (!roots.file.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, roots.file.c_str());
  if (!roots.dir.empty()) curl_easy_setopt(c, CURLOPT_CAPATH, roots.dir.c_str());
  curl_easy_setopt(c, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, o.maxRedirects);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, static_cast<long>(o.connectTimeout.count()));
  curl_easy_setopt(c, CURLOPT_TIMEOUT, static_cast<long>(o.totalTimeout.count()));
  // Less than one byte a second over the whole window is a stall.
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, o.stallTimeout.count() > 0 ? 1L : 0L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(o.stallTimeout.count()));
  // A body announced larger than the limit is refused before any of it is read.
  curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(o.maxBodyBytes));
  curl_easy_setopt(c, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(c, CURLOPT_TCP_KEEPIDLE, static_cast<long>(o.keepAlive.count()));
  curl_easy_setopt(c, CURLOPT_TCP_KEEPINTVL, static_cast<long>(o.keepAlive.count()));
  curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, o.acceptGzip ? "gzip" : nullptr);
  const std::string proxy = proxyForUrl(url);
  curl_easy_setopt(c, CURLOPT_PROXY, proxy.c_str());  // "" turns curl's own lookup off
}

void setCallbacks(CURL* c, Transfer* transfer) {
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, transfer);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, transfer);
}

// A POST sends the request's body, which must live until the exchange has
// ended; anything else is a GET.
void setMethod(CURL* c, const HttpRequest& request) {
  if (iequals(request.method, "POST")) {
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  } else {
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  }
}

// The request's own headers, the options' User-Agent unless the request
// names one, and none of libcurl's defaults. The list returned is in use
// until the exchange has ended.
SlistPtr setHeaders(CURL* c, const HttpRequest& request, const HttpOptions& o) {
  curl_slist* raw = nullptr;
  bool hasAccept = false;
  bool hasAgent = false;
  for (const auto& [name, value] : request.headers) {
    hasAccept = hasAccept || iequals(name, "accept");
    hasAgent = hasAgent || iequals(name, "user-agent");
    raw = curl_slist_append(raw, (name + ": " + value).c_str());
  }
  if (!hasAccept) raw = curl_slist_append(raw, "Accept:");  // no default "Accept: */*"
  raw = curl_slist_append(raw, "Expect:");                  // no 100-continue round trip
  SlistPtr headers(raw);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(c, CURLOPT_USERAGENT,
                   hasAgent || o.userAgent.empty() ? nullptr : o.userAgent.c_str());
  return headers;
}

// Why an exchange that has ended gave no usable answer; nothing when it did.
std::optional<base::Error> exchangeError(const Transfer& transfer, const Watch& watch, CURLcode rc,
                                         const char* errbuf, const std::string& prefix,
                                         const HttpOptions& o) {
  const Handshake& handshake = watch.handshake;
  if (!transfer.refusedTo.empty()) {
    // Not a transport failure: asking again gets the same redirect.
    return base::Error(
        fmt::format("{}: refused redirect from https to http: \"{}\"", prefix, transfer.refusedTo));
  }
  if (handshake.timedOut) {
    return transportError(prefix, fmt::format("TLS handshake timeout after {} seconds",
                                              o.tlsHandshakeTimeout.count()));
  }
  if (watch.rate.tooSlow) {
    return transportError(
        prefix, fmt::format("Operation too slow: less than {} bytes per second over {} seconds",
                            o.minRate, o.rateWindow.count()));
  }
  if (transfer.stoppedByReader) {
    return base::Error(fmt::format("{}: transfer stopped by the reader", prefix));
  }
  if (transfer.overLimit || rc == CURLE_FILESIZE_EXCEEDED) {
    return transportError(prefix,
                          fmt::format("response body larger than {} bytes", o.maxBodyBytes));
  }
  if (rc != CURLE_OK) {
    const std::string why = errbuf[0] != '\0' ? trim(errbuf) : curl_easy_strerror(rc);
    // A URL that does not parse is a request that cannot be built, not a
    // failure of the transport: repeating it cannot help.
    if (rc == CURLE_URL_MALFORMAT) return base::Error(fmt::format("{}: {}", prefix, why));
    return transportError(prefix, why);
  }
  return std::nullopt;
}

}  // namespace

struct HttpClient::Impl {
  HttpOptions options;
  Watch watch;  // before curl: its connections may call back until cleanup
  CurlPtr curl;
};

HttpClient::HttpClient(HttpOptions options) : impl_(std::make_unique<Impl>()) {
  globalInit();
  impl_->options = std::move(options);
  impl_->curl.reset(curl_easy_init());
  if (impl_->curl && impl_->options.keepCookies) {
    curl_easy_setopt(impl_->curl.get(), CURLOPT_COOKIEFILE, "");  // in-memory cookie engine
  }
  const HttpOptions& o = impl_->options;
  const bool watchHandshake = o.tlsHandshakeTimeout.count() > 0;
  const bool watchRate = o.minRate > 0 && o.rateWindow.count() > 0;
  if (impl_->curl && watchHandshake) {
    curl_easy_setopt(impl_->curl.get(), CURLOPT_SSL_CTX_FUNCTION, onSslContext);
    curl_easy_setopt(impl_->curl.get(), CURLOPT_SSL_CTX_DATA, &impl_->watch.handshake);
  }
  if (impl_->curl && (watchHandshake || watchRate)) {
    curl_easy_setopt(impl_->curl.get(), CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(impl_->curl.get(), CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(impl_->curl.get(), CURLOPT_XFERINFODATA, &impl_->watch);
  }
}

HttpClient::~HttpClient() = default;

base::Result<HttpResponse> HttpClient::perform(const HttpRequest& request,
                                               const HttpDataFn& onData) {
  const std::string prefix = fmt::format("{} \"{}\"", methodWord(request.method), request.url);
  CURL* c = impl_->curl.get();
  if (c == nullptr) return base::fail(transportError(prefix, "cannot create HTTP client"));
  const HttpOptions& o = impl_->options;

  const UrlParts parts = splitUrl(request.url);
  if (parts.scheme != "http" && parts.scheme != "https") {
    return base::fail(transportError(prefix, unsupportedScheme(request.url)));
  }

  HttpResponse response;
  Transfer transfer;
  transfer.curl = c;
  transfer.onData = &onData;
  transfer.response = &response;
  transfer.maxBody = o.maxBodyBytes;

  char errbuf[CURL_ERROR_SIZE] = {0};
  setExchangeOptions(c, o, request.url, parts.scheme, errbuf);
  setCallbacks(c, &transfer);
  setMethod(c, request);
  const SlistPtr headers = setHeaders(c, request, o);

  impl_->watch.handshake = Handshake{.limit = o.tlsHandshakeTimeout};
  impl_->watch.rate.start(o.minRate, o.rateWindow, std::chrono::steady_clock::now());
  impl_->watch.arrived = &transfer.arrived;
  const CURLcode rc = curl_easy_perform(c);
  impl_->watch.arrived = nullptr;
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, nullptr);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, nullptr);
  if (transfer.thrown) std::rethrow_exception(transfer.thrown);
  if (auto err = exchangeError(transfer, impl_->watch, rc, errbuf, prefix, o)) {
    return base::fail(std::move(*err));
  }
  long code = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &code);
  if (code != 0) response.status = code;
  return response;
}

std::string proxyForUrl(std::string_view url) {
  const UrlParts u = splitUrl(url);
  if (u.scheme.empty() || isLoopback(u.host)) return {};
  const std::string noProxy = getenvFirst("NO_PROXY", "no_proxy");
  if (!noProxy.empty() && noProxyMatches(noProxy, u)) return {};
  if (u.scheme == "https") return getenvFirst("HTTPS_PROXY", "https_proxy");
  return getenvFirst("HTTP_PROXY", "http_proxy");
}

std::string_view statusText(long code) {
  switch (code) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non-Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 413: return "Request Entity Too Large";
    case 415: return "Unsupported Media Type";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "";
  }
}

}  // namespace platform
