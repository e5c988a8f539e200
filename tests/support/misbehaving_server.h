// A raw HTTP/1.1 server for fault tests, on plain sockets: 127.0.0.1, a free
// port, one thread per connection. It reads each request (head and
// Content-Length body), picks the answer planned for the request's path and
// plays it exactly as planned: all at once, byte by byte, cut off by a reset,
// a body far larger than any client should take, a stream that never ends, or
// no answer at all while the connection is held open. These are the faults a
// real server library will not play.
//
//   MisbehavingServer mgr;
//   mgr.setAnswer("/v1/ollama/tasks/pull", neverAnswer());
//   mgr.queueAnswer("/v1/ollama/heartbeat", slowly(httpResponse(200, "application/json", "{}"),
//                                                  std::chrono::milliseconds(5)));
//
// Every answer ends with the connection (no keep-alive). Thread-safe: the
// test may change the plan and read the record while connections run.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

struct RawAnswer {
  enum class End {
    kClose,  // close the connection normally (FIN)
    kReset,  // abort it (RST), as a crashed peer's kernel may
    kHold,   // keep it open without a further byte until the client or the server gives up
  };

  std::chrono::milliseconds delay{0};  // before the first byte
  std::string head;                    // sent at once after the delay (may be empty)
  // Further pieces, the i-th sent after `pause`, until it returns nullopt.
  std::function<std::optional<std::string>(size_t i)> pieces;
  std::chrono::milliseconds pause{0};
  End end = End::kClose;
};

// The bytes of a whole response: status line, Content-Type (none when
// empty), Content-Length, "Connection: close", then the body.
std::string httpResponse(int status, const std::string& contentType, const std::string& body);

// `bytes` (a whole response) sent at once.
RawAnswer rawAnswer(std::string bytes);
// The response of httpResponse() sent at once.
RawAnswer answer(int status, const std::string& contentType, const std::string& body);
// `bytes` sent one byte at a time, `perByte` apart.
RawAnswer slowly(std::string bytes, std::chrono::milliseconds perByte);
// Reads the request and never answers; the connection stays open.
RawAnswer neverAnswer();
// Announces the whole body, sends its first half and resets the connection.
RawAnswer resetMidBody(int status, const std::string& contentType, const std::string& body);
// Reads the request and closes the connection without a byte, after `after`.
RawAnswer closeWithoutAnswer(std::chrono::milliseconds after = std::chrono::milliseconds(0));
// A 200 with a body of `bytes` bytes: `prefix`, then spaces. Its length is
// announced in Content-Length, or, when `chunked`, not at all (chunked
// transfer encoding). Sent as fast as the client takes it; the server stops
// when the client hangs up.
RawAnswer hugeBody(size_t bytes, const std::string& contentType, const std::string& prefix = "",
                   bool chunked = false);
// A 200 with a chunked body of the pieces `piece(i)`, `pause` apart, that
// never ends.
RawAnswer endlessChunks(const std::string& contentType, std::function<std::string(size_t i)> piece,
                        std::chrono::milliseconds pause);

struct RawRequest {
  std::string method;
  std::string path;  // as received, without a query
  std::string body;
};

class MisbehavingServer {
 public:
  MisbehavingServer();
  ~MisbehavingServer();  // stops the server
  MisbehavingServer(const MisbehavingServer&) = delete;
  MisbehavingServer& operator=(const MisbehavingServer&) = delete;

  int port() const { return port_; }
  std::string url() const;       // "http://127.0.0.1:PORT"
  std::string hostPort() const;  // "127.0.0.1:PORT"

  // The answer to every later request to `path` (leading extra slashes
  // ignored). Unplanned paths get a 404.
  void setAnswer(const std::string& path, RawAnswer a);
  // A one-off answer; queued ones go first, in order.
  void queueAnswer(const std::string& path, RawAnswer a);
  // The answer as a function of how many requests `path` has seen before
  // (0 for the first); wins over queued and standing answers.
  void setPlanner(const std::string& path, std::function<RawAnswer(int n)> planner);

  // Whether requests() keeps each request's body (default true); long runs
  // turn it off.
  void keepBodies(bool keep);

  std::vector<RawRequest> requests() const;
  int count(const std::string& path) const;
  bool waitForCount(const std::string& path, int n, std::chrono::milliseconds timeout) const;
  // Connections open right now (held ones included).
  int openConnections() const;
  // Bytes written to clients in all.
  size_t bytesSent() const;

  // Ends every connection and the accept loop; idempotent.
  void stop();

 private:
  struct Conn {
    int fd = -1;
    std::thread thread;
    bool done = false;
  };

  void acceptLoop();
  void serve(Conn* conn);
  RawAnswer plan(const std::string& path);
  // Sleeps `d` unless the server stops first; false when it stopped.
  bool sleepFor(std::chrono::milliseconds d);
  bool sendAll(int fd, const std::string& bytes);
  void reapLocked();

  int listenFd_ = -1;
  int port_ = 0;
  std::thread acceptThread_;

  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  bool stopping_ = false;
  std::list<Conn> conns_;
  int open_ = 0;
  size_t sent_ = 0;
  std::vector<RawRequest> requests_;
  std::map<std::string, int> counts_;  // requests per path
  bool keepBodies_ = true;
  std::map<std::string, RawAnswer> standing_;
  std::map<std::string, std::deque<RawAnswer>> queued_;
  std::map<std::string, std::function<RawAnswer(int)>> planners_;
};

}  // namespace testsupport
