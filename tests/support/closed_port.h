// A loopback port that refuses connections for as long as the object lives:
// a TCP socket bound to 127.0.0.1 on a free port that never listens. A
// connection attempt gets a reset at once ("Connection refused"), and since
// the port stays bound no other server can take it meanwhile.
//
// Stands in for "start a server, note its port, stop it", whose port another
// test run beside (ctest -j) may be given and answer on.
//
// Thread-safe: the port does not change.
#pragma once

#include <string>

namespace testsupport {

class ClosedPort {
 public:
  ClosedPort();  // aborts the test binary when no socket can be bound
  ~ClosedPort();
  ClosedPort(const ClosedPort&) = delete;
  ClosedPort& operator=(const ClosedPort&) = delete;

  int port() const { return port_; }
  std::string hostPort() const;  // "127.0.0.1:PORT"
  std::string url() const;       // "http://127.0.0.1:PORT"

 private:
  int fd_ = -1;
  int port_ = 0;
};

}  // namespace testsupport
