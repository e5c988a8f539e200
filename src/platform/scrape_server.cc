/*
 * Serves one page over HTTP from a single background thread that polls a wake pipe, a listening
 * socket and up to maxConnections non-blocking client sockets. start binds a parsed ListenAddress,
 * learns the real port, opens the wake pipe and launches run. Each round, run rebuilds the poll
 * set and moves each connection from reading its request (readRequest) to writing the answer built
 * by scrapeAnswer (writeAnswer). It also drops any connection past its deadline. The destructor
 * writes one byte to the wake pipe, which makes run return, then joins the thread before Impl and
 * its sockets are destroyed.
 */
#include "platform/scrape_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <thread>
#include <vector>

#include "base/outside_text.h"
#include "platform/unique_fd.h"

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;

// Linux takes the flag per send; macOS has no MSG_NOSIGNAL and takes
// SO_NOSIGPIPE per socket instead (set in prepareSocket). A client that
// closes early must not end the process with SIGPIPE.
#ifdef MSG_NOSIGNAL
constexpr int kSendFlags = MSG_NOSIGNAL;
#else
constexpr int kSendFlags = 0;
#endif

constexpr int kBacklog = 8;

// Non-blocking and close-on-exec. With fcntl rather than SOCK_CLOEXEC and
// accept4, which macOS lacks; the descriptors are made on the server's own
// thread or before it starts, and a restart marks every descriptor
// close-on-exec anyway (closeOnExecPastStandardStreams).
bool prepareSocket(int fd) {
  // The status flags are read first so that O_NONBLOCK is added without clearing the others.
  const int fl = ::fcntl(fd, F_GETFL);
  if (fl < 0 || ::fcntl(fd, F_SETFL, fl | O_NONBLOCK) != 0) return false;
  if (::fcntl(fd, F_SETFD, FD_CLOEXEC) != 0) return false;
#ifdef SO_NOSIGPIPE
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_NOSIGPIPE, &one, sizeof one);
#endif
  return true;
}

std::string quoted(std::string_view s) { return "\"" + base::quoteOutside(s, 100) + "\""; }

// extraHeader is inserted verbatim before Connection, so it must be whole header lines ending in
// CRLF; Content-Length is the body's byte count, e.g. 10 for "not found\n".
std::string answer(std::string_view status, std::string_view contentType, std::string_view body,
                   std::string_view extraHeader = {}) {
  std::string out = "HTTP/1.1 ";
  out += status;
  out += "\r\nContent-Type: ";
  out += contentType;
  out += "\r\nContent-Length: " + std::to_string(body.size());
  out += "\r\n";
  out += extraHeader;
  out += "Connection: close\r\n\r\n";
  out += body;
  return out;
}

// One client: in gathers request bytes, then out holds the whole answer and sent counts what has
// left. answering switches poll from POLLIN to POLLOUT. deadline is accept time plus
// requestTimeout, replaced by answer time plus writeTimeout.
struct Conn {
  UniqueFd fd;
  std::string in;
  std::string out;  // the answer, once the request is read
  size_t sent = 0;
  bool answering = false;
  Clock::time_point deadline;
};

}  // namespace

base::Result<ListenAddress> parseListenAddress(std::string_view text) {
  ListenAddress a;
  std::string_view host, port;
  // Bracketed form: the host lies between the brackets and the port must follow "]:" directly.
  if (text.starts_with("[")) {
    const size_t close = text.find(']');
    if (close == std::string_view::npos) return base::fail("missing ']' in " + quoted(text));
    host = text.substr(1, close - 1);
    const std::string_view rest = text.substr(close + 1);
    if (!rest.starts_with(":")) return base::fail("missing port in " + quoted(text));
    port = rest.substr(1);
    a.ipv6 = true;
  } else {
    // The last colon splits host from port, so any colon left in the host means an unbracketed
    // IPv6 address.
    const size_t colon = text.rfind(':');
    if (colon == std::string_view::npos) return base::fail("missing port in " + quoted(text));
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
    if (host.find(':') != std::string_view::npos) {
      return base::fail("an IPv6 address goes in brackets: " + quoted(text));
    }
  }
  if (host.empty()) return base::fail("missing address in " + quoted(text));
  // The length check comes before stoul so long digit strings cannot overflow it; "000009464" has
  // 9 characters and is rejected though its value fits, and "+80" fails the digit test.
  if (port.empty() || port.size() > 5 ||
      !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
      std::stoul(std::string(port)) > 65535) {
    return base::fail("bad port " + quoted(port));
  }
  a.port = static_cast<uint16_t>(std::stoul(std::string(port)));
  a.host = std::string(host);
  // The buffer fits either family; only the return value is used, to require a numeric address.
  unsigned char buf[sizeof(in6_addr)];
  if (::inet_pton(a.ipv6 ? AF_INET6 : AF_INET, a.host.c_str(), buf) != 1) {
    return base::fail("not a numeric IP address " + quoted(host));
  }
  return a;
}

struct ScrapeServer::Impl {
  ScrapeServerOptions opt;
  PageFn page;
  UniqueFd listener;
  UniqueFd wakeRead, wakeWrite;
  std::vector<Conn> conns;
  std::thread thread;

  void run();
  void accept();
  // False when the connection is done (answered, dropped or failed).
  bool readRequest(Conn& c, Clock::time_point now);
  bool writeAnswer(Conn& c);
  // Accepting waits until then after a failure other than "nothing to
  // accept" (out of descriptors, say), instead of spinning on the listener.
  Clock::time_point acceptAfter;
};

std::string scrapeAnswer(std::string_view head, const ScrapeServerOptions& opt,
                         const PageFn& page) {
  // Only the request line is examined; header lines after the first CR or LF are ignored.
  const std::string_view line = head.substr(0, head.find_first_of("\r\n"));
  const size_t sp1 = line.find(' ');
  const size_t sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
  // Requires exactly two single spaces and a version starting "HTTP/": in "GET  /metrics
  // HTTP/1.1", sp1 is 3 and sp2 is 4, and a third space follows, so the answer is 400.
  if (sp2 == std::string_view::npos || line.find(' ', sp2 + 1) != std::string_view::npos ||
      !line.substr(sp2 + 1).starts_with("HTTP/")) {
    return answer("400 Bad Request", "text/plain; charset=utf-8", "bad request\n");
  }
  const std::string_view method = line.substr(0, sp1);
  const std::string_view target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  if (method != "GET") {
    return answer("405 Method Not Allowed", "text/plain; charset=utf-8", "method not allowed\n",
                  "Allow: GET\r\n");
  }
  // The query is cut before an exact comparison: "/metrics?name[]=x" matches "/metrics", while
  // "/metrics/" does not.
  if (target.substr(0, target.find('?')) != opt.path) {
    return answer("404 Not Found", "text/plain; charset=utf-8", "not found\n");
  }
  // page runs only on this path. A std::exception becomes a 500, while anything else reaches the
  // thread's catch-all and ends the server.
  try {
    return answer("200 OK", opt.contentType, page());
  } catch (const std::exception&) {
    return answer("500 Internal Server Error", "text/plain; charset=utf-8", "internal error\n");
  }
}

bool ScrapeServer::Impl::readRequest(Conn& c, Clock::time_point now) {
  char buf[4096];
  for (;;) {
    // Never more than one byte past the limit is held.
    const size_t room = std::min(sizeof buf, opt.maxRequestBytes + 1 - c.in.size());
    const ssize_t n = ::recv(c.fd.get(), buf, room, 0);
    if (n < 0 && errno == EINTR) continue;
    // EAGAIN means nothing more for now; the connection is kept until the next POLLIN.
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK;
    if (n == 0) return false;  // gone before the request was whole
    c.in.append(buf, static_cast<size_t>(n));
    size_t end = c.in.find("\r\n\r\n");
    // The bare line-feed terminator is looked for only when no CRLF one is present.
    if (end == std::string::npos) end = c.in.find("\n\n");
    // A terminator found beyond the limit counts as oversized: with 1024, a blank line at offset
    // 1040 fails here and the size check drops the connection.
    if (end != std::string::npos && end <= opt.maxRequestBytes) {
      c.out = scrapeAnswer(std::string_view(c.in).substr(0, end), opt, page);
      c.in.clear();
      c.answering = true;
      c.deadline = now + opt.writeTimeout;
      // Writes at once, so a short answer can finish, and the connection end, in the same round.
      return writeAnswer(c);
    }
    if (c.in.size() > opt.maxRequestBytes) return false;  // oversized: dropped
  }
}

bool ScrapeServer::Impl::writeAnswer(Conn& c) {
  // Partial sends advance sent; on EAGAIN the rest waits for the next POLLOUT.
  while (c.sent < c.out.size()) {
    const ssize_t n = ::send(c.fd.get(), c.out.data() + c.sent, c.out.size() - c.sent, kSendFlags);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK;
    c.sent += static_cast<size_t>(n);
  }
  ::shutdown(c.fd.get(), SHUT_WR);
  return false;
}

void ScrapeServer::Impl::accept() {
  // Stops at maxConnections, leaving later clients in the kernel's listen queue.
  while (conns.size() < opt.maxConnections) {
    UniqueFd fd(::accept(listener.get(), nullptr, nullptr));
    if (!fd) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) {
        // Any other failure pauses accepting for 200 ms, which run honours by leaving the listener
        // out of the poll set.
        acceptAfter = Clock::now() + std::chrono::milliseconds(200);
      }
      return;
    }
    // A socket that cannot be prepared is closed by fd's destructor on continue.
    if (!prepareSocket(fd.get())) continue;
    Conn c;
    c.fd = std::move(fd);
    c.deadline = Clock::now() + opt.requestTimeout;
    conns.push_back(std::move(c));
  }
}

void ScrapeServer::Impl::run() {
  std::vector<pollfd> fds;
  for (;;) {
    fds.clear();
    // Fixed layout: index 0 is the wake pipe, 1 the listener, and 2 onward the connections in
    // conns order.
    fds.push_back({wakeRead.get(), POLLIN, 0});
    const bool paused = Clock::now() < acceptAfter;
    const bool listening = conns.size() < opt.maxConnections && !paused;
    // poll ignores a negative descriptor, so index 1 keeps its place while not listening.
    fds.push_back({listening ? listener.get() : -1, POLLIN, 0});
    Clock::time_point next = paused ? acceptAfter : Clock::time_point::max();
    for (const Conn& c : conns) {
      fds.push_back({c.fd.get(), static_cast<short>(c.answering ? POLLOUT : POLLIN), 0});
      next = std::min(next, c.deadline);
    }
    int timeout = -1;
    if (next != Clock::time_point::max()) {
      // Rounded up so poll does not wake just before a deadline: 250.3 ms left gives 251, clamped
      // to 0..60000.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(next - Clock::now());
      timeout = static_cast<int>(std::clamp<int64_t>(left.count(), 0, 60000));
    }
    const int n = ::poll(fds.data(), fds.size(), timeout);
    if (n < 0 && errno != EINTR) return;       // only for a broken descriptor set: a bug
    // Any event on the wake pipe means stop, checked before the connections are served.
    if (n > 0 && fds[0].revents != 0) return;  // stop

    const Clock::time_point now = Clock::now();
    std::vector<Conn> kept;
    kept.reserve(conns.size());
    for (size_t i = 0; i < conns.size(); ++i) {
      Conn& c = conns[i];
      // After a timeout (n is 0) no revents are read and only the deadline test applies.
      const short ev = n > 0 ? fds[i + 2].revents : 0;
      bool keep = true;
      if (ev & (POLLERR | POLLNVAL)) {
        keep = false;
      } else if (ev & (POLLIN | POLLHUP) && !c.answering) {
        keep = readRequest(c, now);
      } else if (ev & (POLLOUT | POLLHUP) && c.answering) {
        keep = writeAnswer(c);
      }
      // A slow request or a client that does not read its answer is
      // dropped at its deadline.
      if (keep && now >= c.deadline) keep = false;
      if (keep) kept.push_back(std::move(c));
    }
    conns = std::move(kept);
    // Accepting after conns is replaced keeps this round's fds indices matched; new connections
    // are polled next round.
    if (listening && n > 0 && (fds[1].revents & POLLIN)) accept();
  }
}

base::Result<std::unique_ptr<ScrapeServer>> ScrapeServer::start(const ListenAddress& address,
                                                                ScrapeServerOptions options,
                                                                PageFn page) {
  // Built from the requested port and used only in error texts.
  const std::string shown = address.ipv6 ? "[" + address.host + "]:" + std::to_string(address.port)
                                         : address.host + ":" + std::to_string(address.port);
  auto sysFail = [&](int err) {
    return base::fail("listen on " + shown + ": " + std::strerror(err));
  };

  sockaddr_storage ss{};
  socklen_t len = 0;
  if (address.ipv6) {
    auto* sa = reinterpret_cast<sockaddr_in6*>(&ss);
    sa->sin6_family = AF_INET6;
    sa->sin6_port = htons(address.port);
    if (::inet_pton(AF_INET6, address.host.c_str(), &sa->sin6_addr) != 1) return sysFail(EINVAL);
    len = sizeof(sockaddr_in6);
  } else {
    auto* sa = reinterpret_cast<sockaddr_in*>(&ss);
    sa->sin_family = AF_INET;
    sa->sin_port = htons(address.port);
    if (::inet_pton(AF_INET, address.host.c_str(), &sa->sin_addr) != 1) return sysFail(EINVAL);
    len = sizeof(sockaddr_in);
  }

  auto impl = std::make_unique<Impl>();
  impl->opt = std::move(options);
  impl->page = std::move(page);
  impl->listener.reset(::socket(ss.ss_family, SOCK_STREAM, 0));
  // errno comes from whichever of socket or fcntl failed.
  if (!impl->listener || !prepareSocket(impl->listener.get())) return sysFail(errno);
  const int one = 1;
  ::setsockopt(impl->listener.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (address.ipv6) {
    // "[::]" means IPv6 only, as given, not IPv4 as well.
    ::setsockopt(impl->listener.get(), IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
  }
  if (::bind(impl->listener.get(), reinterpret_cast<sockaddr*>(&ss), len) != 0 ||
      ::listen(impl->listener.get(), kBacklog) != 0) {
    return sysFail(errno);
  }
  sockaddr_storage bound{};
  socklen_t boundLen = sizeof bound;
  // With port 0 only getsockname tells the port the system chose.
  if (::getsockname(impl->listener.get(), reinterpret_cast<sockaddr*>(&bound), &boundLen) != 0) {
    return sysFail(errno);
  }
  const uint16_t port = ntohs(address.ipv6 ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                                           : reinterpret_cast<sockaddr_in*>(&bound)->sin_port);

  int pipeFds[2];
  // Wake pipe: the destructor writes to it, and run stops when its read end becomes readable.
  if (::pipe(pipeFds) != 0) return sysFail(errno);
  impl->wakeRead.reset(pipeFds[0]);
  impl->wakeWrite.reset(pipeFds[1]);
  ::fcntl(pipeFds[0], F_SETFD, FD_CLOEXEC);
  ::fcntl(pipeFds[1], F_SETFD, FD_CLOEXEC);

  // The constructor is private, hence new rather than make_unique.
  std::unique_ptr<ScrapeServer> server(new ScrapeServer());
  server->port_ = port;
  server->bound_ = address.ipv6 ? "[" + address.host + "]:" + std::to_string(port)
                                : address.host + ":" + std::to_string(port);
  // The raw pointer stays valid because the destructor joins the thread before impl_ is destroyed.
  Impl* raw = impl.get();
  impl->thread = std::thread([raw] {
    // The one catch-all of this thread: what escapes ends the server, never
    // the process.
    try {
      raw->run();
    } catch (...) {
    }
  });
  server->impl_ = std::move(impl);
  return server;
}

ScrapeServer::~ScrapeServer() {
  if (!impl_) return;
  const char stop = 's';
  // Retried only on EINTR; one byte suffices since run returns on any event on the read end.
  while (::write(impl_->wakeWrite.get(), &stop, 1) < 0 && errno == EINTR) {
  }
  // Joined in the body, before members, including the sockets, are destroyed.
  if (impl_->thread.joinable()) impl_->thread.join();
}

}  // namespace platform
