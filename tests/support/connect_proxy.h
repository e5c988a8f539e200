// An HTTP proxy for tunnels, for end-to-end tests of builds whose manager
// endpoint is a fixed https:// host name: 127.0.0.1 on a free port, named
// to the agent by HTTPS_PROXY. A "CONNECT host:port HTTP/1.1" (RFC 9110,
// section 9.3.6) to a target it has a route for is answered
// "HTTP/1.1 200 Connection established" and then relayed byte for byte to
// that route's port on 127.0.0.1 until either side closes; any other target
// gets "HTTP/1.1 502 Bad Gateway" and the connection is closed, as a
// forwarding proxy answers when it cannot reach the host (MDN, "CONNECT
// request method": any 2xx switches the connection to tunnel mode; curl
// reports other statuses as "CONNECT tunnel failed, response 502").
// Every CONNECT target is recorded. Thread-safe.
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

class ConnectProxy {
 public:
  ConnectProxy();
  ~ConnectProxy();  // closes the listener and every tunnel, joins threads
  ConnectProxy(const ConnectProxy&) = delete;
  ConnectProxy& operator=(const ConnectProxy&) = delete;

  // Tunnels to `target` ("host:port", as the client writes it) go to
  // 127.0.0.1:`port`.
  void route(const std::string& target, int port);
  std::string url() const;  // "http://127.0.0.1:PORT", for HTTPS_PROXY
  std::vector<std::string> targets() const;

 private:
  void acceptLoop();
  void serve(int client);

  int listenFd_ = -1;
  int stopPipe_[2] = {-1, -1};  // readable once the proxy is closing
  int port_ = 0;
  std::thread acceptThread_;
  mutable std::mutex mu_;
  std::map<std::string, int> routes_;
  std::vector<std::string> targets_;
  std::vector<std::thread> tunnels_;
};

}  // namespace testsupport
