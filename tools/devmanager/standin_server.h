// The model server stand-in's HTTP side: GET /api/tags, POST /api/pull
// (streamed NDJSON progress) and POST /api/generate (one JSON object, after
// a real wait that follows the reported durations, capped). Each request is
// reported as one line starting "model stand-in: ".
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/error.h"
#include "tools/devmanager/args.h"

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace devtools {

// Thread-safe: requests are served on the server's own threads; the model
// list has its own lock.
class StandinServer {
 public:
  explicit StandinServer(const StandinOptions& options);
  ~StandinServer();
  StandinServer(const StandinServer&) = delete;
  StandinServer& operator=(const StandinServer&) = delete;

  // Binds and starts serving; returns the port. Error: "cannot listen on
  // HOST:PORT".
  base::Result<int> start(const ListenAddress& address);
  void stop();

 private:
  void tags(httplib::Response& res);
  void pull(const httplib::Request& req, httplib::Response& res);
  void generate(const httplib::Request& req, httplib::Response& res);
  bool hasModel(const std::string& name);

  StandinOptions options_;
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  std::mutex mu_;
  std::vector<std::string> models_;
};

}  // namespace devtools
