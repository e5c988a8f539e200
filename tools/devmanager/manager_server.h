// The reference manager's HTTP side: the four signed agent requests under
// /v1/ollama/ (also reached as "//v1/..."), and optionally the files of an
// update-server folder under /reved/endpoint/v1/agentupdates/. Every answer
// to an agent request is the manager's envelope
//   {"code":0,"msg":"success","requestID":"req-N","data":...}
// and every refusal a JSON body of the same shape with the HTTP status as
// its code and the reason as its msg. Each event is reported as one line
// through sayLine.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "base/error.h"
#include "tools/devmanager/args.h"
#include "tools/devmanager/task_board.h"

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace devtools {

struct ManagerConfig {
  int64_t windowSeconds = 300;
  std::string updatesRoot;  // the folder with its links resolved; empty: not served
};

// Thread-safe: requests are served on the server's own threads; the board
// has its own lock.
class ManagerServer {
 public:
  ManagerServer(TaskBoard& board, ManagerConfig config);
  ~ManagerServer();  // stops the server
  ManagerServer(const ManagerServer&) = delete;
  ManagerServer& operator=(const ManagerServer&) = delete;

  // Binds `address` and starts serving; returns the port. Error: "cannot
  // listen on HOST:PORT".
  base::Result<int> start(const ListenAddress& address);
  void stop();

 private:
  void post(const httplib::Request& req, httplib::Response& res);
  void get(const httplib::Request& req, httplib::Response& res);
  std::string envelope(int code, const std::string& msg, const std::string& data);

  TaskBoard& board_;
  ManagerConfig config_;
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  std::atomic<int64_t> served_{0};
  std::mutex mu_;
  std::map<std::string, std::string> rewardOf_;  // agent tag -> reward address
};

}  // namespace devtools
