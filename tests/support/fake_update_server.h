// An update server for end-to-end tests: 127.0.0.1 on a free port, spoken to
// as an HTTP proxy (the agents' builds name a fixed update host, and
// HTTP_PROXY leads them here), serving files under
// /reved/endpoint/v1/agentupdates/ and answering 404 for anything else, as
// the reference manager's --updates does. Every request is recorded.
// Thread-safe: the server runs on its own threads while the test adds files
// and reads the record.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
}

namespace testsupport {

class FakeUpdateServer {
 public:
  static constexpr char kHostUrl[] = "http://updates.zelk.test";
  static constexpr char kUpdatePath[] = "/reved/endpoint/v1/agentupdates/";

  FakeUpdateServer();
  ~FakeUpdateServer();
  FakeUpdateServer(const FakeUpdateServer&) = delete;
  FakeUpdateServer& operator=(const FakeUpdateServer&) = delete;

  // The base URL that the agents' builds are given.
  static std::string baseUrl() { return std::string(kHostUrl) + kUpdatePath; }
  // The value of HTTP_PROXY that leads an agent here.
  std::string proxy() const;

  // Serves `body` at kUpdatePath + relPath.
  void put(const std::string& relPath, std::string body);
  // Serves every file under `folder` (an update-server folder as
  // publish-update writes it) under its path relative to the folder.
  void putTree(const std::string& folder);
  // The paths requested so far, relative to kUpdatePath.
  std::vector<std::string> paths() const;
  // When the first request arrived, if one has.
  std::optional<std::chrono::steady_clock::time_point> firstRequest() const;

 private:
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex mu_;
  std::map<std::string, std::string> files_;
  struct Seen {
    std::string path;
    std::chrono::steady_clock::time_point at;
  };
  std::vector<Seen> requests_;
};

}  // namespace testsupport
