#include "tests/support/misbehaving_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <stdexcept>

#include <fmt/format.h>

#include "platform/http.h"

namespace testsupport {
namespace {

// "//v1/x?y" -> "/v1/x".
std::string canonicalPath(std::string path) {
  if (const size_t q = path.find('?'); q != std::string::npos) path.resize(q);
  size_t i = 0;
  while (i + 1 < path.size() && path[i] == '/' && path[i + 1] == '/') ++i;
  return path.substr(i);
}

bool startsWithNoCase(const std::string& s, const std::string& prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(s[i])) !=
        std::tolower(static_cast<unsigned char>(prefix[i]))) {
      return false;
    }
  }
  return true;
}

// Reads one request; false when the client went away first.
bool readRequest(int fd, RawRequest& out) {
  std::string data;
  char buf[16384];
  size_t headEnd = std::string::npos;
  while ((headEnd = data.find("\r\n\r\n")) == std::string::npos) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.append(buf, static_cast<size_t>(n));
  }
  const std::string head = data.substr(0, headEnd);
  const size_t sp1 = head.find(' ');
  const size_t sp2 = head.find(' ', sp1 + 1);
  if (sp1 == std::string::npos || sp2 == std::string::npos) return false;
  out.method = head.substr(0, sp1);
  out.path = head.substr(sp1 + 1, sp2 - sp1 - 1);
  if (const size_t q = out.path.find('?'); q != std::string::npos) out.path.resize(q);
  size_t length = 0;
  for (size_t at = head.find("\r\n"); at != std::string::npos; at = head.find("\r\n", at + 2)) {
    const std::string line = head.substr(at + 2, head.find("\r\n", at + 2) - at - 2);
    if (startsWithNoCase(line, "content-length:")) {
      length = std::strtoull(line.c_str() + 15, nullptr, 10);
    }
  }
  out.body = data.substr(headEnd + 4);
  while (out.body.size() < length) {
    const ssize_t n = ::recv(fd, buf, std::min(sizeof buf, length - out.body.size()), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    out.body.append(buf, static_cast<size_t>(n));
  }
  return true;
}

// Pieces of a huge body.
constexpr size_t kPiece = 256 * 1024;

std::string statusLine(int status) {
  const std::string_view text = platform::statusText(status);
  return fmt::format("HTTP/1.1 {} {}\r\n", status, text.empty() ? "Status" : std::string(text));
}

}  // namespace

std::string httpResponse(int status, const std::string& contentType, const std::string& body) {
  std::string out = statusLine(status);
  if (!contentType.empty()) out += "Content-Type: " + contentType + "\r\n";
  out += fmt::format("Content-Length: {}\r\nConnection: close\r\n\r\n", body.size());
  return out + body;
}

RawAnswer rawAnswer(std::string bytes) {
  RawAnswer a;
  a.head = std::move(bytes);
  return a;
}

RawAnswer answer(int status, const std::string& contentType, const std::string& body) {
  return rawAnswer(httpResponse(status, contentType, body));
}

RawAnswer slowly(std::string bytes, std::chrono::milliseconds perByte) {
  RawAnswer a;
  auto all = std::make_shared<std::string>(std::move(bytes));
  a.pieces = [all](size_t i) -> std::optional<std::string> {
    if (i >= all->size()) return std::nullopt;
    return std::string(1, (*all)[i]);
  };
  a.pause = perByte;
  return a;
}

RawAnswer neverAnswer() {
  RawAnswer a;
  a.end = RawAnswer::End::kHold;
  return a;
}

RawAnswer resetMidBody(int status, const std::string& contentType, const std::string& body) {
  const std::string whole = httpResponse(status, contentType, body);
  RawAnswer a;
  a.head = whole.substr(0, whole.size() - body.size() + body.size() / 2);
  // Let the client read the first half before the reset throws away what
  // is still in flight.
  a.pieces = [](size_t i) -> std::optional<std::string> {
    if (i == 0) return std::string();
    return std::nullopt;
  };
  a.pause = std::chrono::milliseconds(50);
  a.end = RawAnswer::End::kReset;
  return a;
}

RawAnswer closeWithoutAnswer(std::chrono::milliseconds after) {
  RawAnswer a;
  a.delay = after;
  return a;
}

RawAnswer hugeBody(size_t bytes, const std::string& contentType, const std::string& prefix,
                   bool chunked) {
  auto chunk = [chunked](std::string data) {
    return chunked ? fmt::format("{:x}\r\n{}\r\n", data.size(), data) : data;
  };
  RawAnswer a;
  a.head = statusLine(200) + "Content-Type: " + contentType + "\r\n" +
           (chunked ? std::string("Transfer-Encoding: chunked\r\n")
                    : fmt::format("Content-Length: {}\r\n", bytes)) +
           "Connection: close\r\n\r\n";
  if (bytes > 0 && !prefix.empty()) a.head += chunk(prefix.substr(0, bytes));
  auto filler = std::make_shared<std::string>(kPiece, ' ');
  const size_t rest = bytes - std::min(bytes, prefix.size());
  const size_t count = (rest + kPiece - 1) / kPiece;
  a.pieces = [filler, rest, count, chunked, chunk](size_t i) -> std::optional<std::string> {
    if (i < count) return chunk(filler->substr(0, std::min(kPiece, rest - i * kPiece)));
    if (chunked && i == count) return std::string("0\r\n\r\n");  // the last chunk
    return std::nullopt;
  };
  return a;
}

RawAnswer endlessChunks(const std::string& contentType, std::function<std::string(size_t i)> piece,
                        std::chrono::milliseconds pause) {
  RawAnswer a;
  a.head =
      statusLine(200) +
      fmt::format("Content-Type: {}\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n",
                  contentType);
  a.pieces = [piece = std::move(piece)](size_t i) -> std::optional<std::string> {
    std::string data = piece(i);
    if (data.empty()) data = "\n";  // an empty chunk would end the body
    return fmt::format("{:x}\r\n{}\r\n", data.size(), data);
  };
  a.pause = pause;
  return a;
}

MisbehavingServer::MisbehavingServer() {
  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listenFd_ < 0) throw std::runtime_error("socket failed");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listenFd_, 64) != 0 ||
      ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ::close(listenFd_);
    throw std::runtime_error("bind/listen on 127.0.0.1 failed");
  }
  port_ = ntohs(addr.sin_port);
  acceptThread_ = std::thread([this] { acceptLoop(); });
}

MisbehavingServer::~MisbehavingServer() { stop(); }

std::string MisbehavingServer::url() const { return "http://" + hostPort(); }
std::string MisbehavingServer::hostPort() const { return fmt::format("127.0.0.1:{}", port_); }

void MisbehavingServer::stop() {
  {
    std::lock_guard lock(mu_);
    if (stopping_ && listenFd_ < 0) return;
    stopping_ = true;
    // Wakes the accept loop and every connection blocked in recv or send.
    ::shutdown(listenFd_, SHUT_RDWR);
    for (auto& c : conns_) {
      if (!c.done) ::shutdown(c.fd, SHUT_RDWR);
    }
  }
  cv_.notify_all();
  if (acceptThread_.joinable()) acceptThread_.join();
  std::list<Conn> conns;
  {
    std::lock_guard lock(mu_);
    conns.swap(conns_);
  }
  for (auto& c : conns) {
    if (c.thread.joinable()) c.thread.join();
  }
  std::lock_guard lock(mu_);
  ::close(listenFd_);
  listenFd_ = -1;
}

void MisbehavingServer::reapLocked() {
  for (auto it = conns_.begin(); it != conns_.end();) {
    if (it->done) {
      it->thread.join();  // the thread has finished its work; this returns at once
      it = conns_.erase(it);
    } else {
      ++it;
    }
  }
}

void MisbehavingServer::acceptLoop() {
  for (;;) {
    const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    std::lock_guard lock(mu_);
    if (stopping_) {
      if (fd >= 0) ::close(fd);
      return;
    }
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;
    }
    reapLocked();
    conns_.emplace_back();
    Conn* conn = &conns_.back();
    conn->fd = fd;
    ++open_;
    conn->thread = std::thread([this, conn] { serve(conn); });
  }
}

bool MisbehavingServer::sleepFor(std::chrono::milliseconds d) {
  std::unique_lock lock(mu_);
  return !cv_.wait_for(lock, d, [this] { return stopping_; });
}

bool MisbehavingServer::sendAll(int fd, const std::string& bytes) {
  size_t off = 0;
  while (off < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    off += static_cast<size_t>(n);
    std::lock_guard lock(mu_);
    sent_ += static_cast<size_t>(n);
  }
  return true;
}

RawAnswer MisbehavingServer::plan(const std::string& path) {
  std::lock_guard lock(mu_);
  if (auto p = planners_.find(path); p != planners_.end()) {
    return p->second(counts_[path] - 1);  // this request is already on the record
  }
  if (auto q = queued_.find(path); q != queued_.end() && !q->second.empty()) {
    RawAnswer a = std::move(q->second.front());
    q->second.pop_front();
    return a;
  }
  if (auto s = standing_.find(path); s != standing_.end()) return s->second;
  return answer(404, "text/plain; charset=utf-8", "404 page not found");
}

void MisbehavingServer::serve(Conn* conn) {
  const int fd = conn->fd;
  RawRequest request;
  if (readRequest(fd, request)) {
    const std::string path = canonicalPath(request.path);
    {
      std::lock_guard lock(mu_);
      if (!keepBodies_) request.body.clear();
      requests_.push_back(request);
      ++counts_[path];
    }
    cv_.notify_all();
    const RawAnswer a = plan(path);
    bool alive = sleepFor(a.delay) && sendAll(fd, a.head);
    for (size_t i = 0; alive && a.pieces; ++i) {
      if (a.pause.count() > 0 && !sleepFor(a.pause)) break;
      std::optional<std::string> piece = a.pieces(i);
      if (!piece) break;
      alive = sendAll(fd, *piece);
    }
    if (alive && a.end == RawAnswer::End::kHold) {
      // Wait for the client to hang up, or for the server to stop.
      for (;;) {
        {
          std::lock_guard lock(mu_);
          if (stopping_) break;
        }
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 100) > 0) {
          char buf[512];
          if (::recv(fd, buf, sizeof buf, 0) <= 0) break;
        }
      }
    }
    if (alive && a.end == RawAnswer::End::kReset) {
      const linger hard{1, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    }
  }
  std::lock_guard lock(mu_);
  ::close(fd);
  conn->done = true;
  --open_;
  cv_.notify_all();
}

void MisbehavingServer::setAnswer(const std::string& path, RawAnswer a) {
  std::lock_guard lock(mu_);
  standing_[canonicalPath(path)] = std::move(a);
}

void MisbehavingServer::queueAnswer(const std::string& path, RawAnswer a) {
  std::lock_guard lock(mu_);
  queued_[canonicalPath(path)].push_back(std::move(a));
}

void MisbehavingServer::setPlanner(const std::string& path,
                                   std::function<RawAnswer(int n)> planner) {
  std::lock_guard lock(mu_);
  planners_[canonicalPath(path)] = std::move(planner);
}

std::vector<RawRequest> MisbehavingServer::requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

void MisbehavingServer::keepBodies(bool keep) {
  std::lock_guard lock(mu_);
  keepBodies_ = keep;
}

int MisbehavingServer::count(const std::string& path) const {
  std::lock_guard lock(mu_);
  const auto it = counts_.find(canonicalPath(path));
  return it == counts_.end() ? 0 : it->second;
}

bool MisbehavingServer::waitForCount(const std::string& path, int n,
                                     std::chrono::milliseconds timeout) const {
  const std::string want = canonicalPath(path);
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, timeout, [&] {
    const auto it = counts_.find(want);
    return it != counts_.end() && it->second >= n;
  });
}

int MisbehavingServer::openConnections() const {
  std::lock_guard lock(mu_);
  return open_;
}

size_t MisbehavingServer::bytesSent() const {
  std::lock_guard lock(mu_);
  return sent_;
}

}  // namespace testsupport
