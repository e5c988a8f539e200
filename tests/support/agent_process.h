// A running zelk-agent for end-to-end tests: started with pipes on stdout and
// stderr that are read in the background, so a test can wait for a line,
// send a signal and collect the exit status.
#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

struct AgentLaunch {
  std::string exe;                         // default: the built agent
  std::vector<std::string> args;           // without argv[0]
  std::string argv0;                       // default: exe
  std::map<std::string, std::string> env;  // added to (or replacing) the environment
  std::string cwd;                         // default: the test's own
  std::string pathPrefix;                  // folder put first on PATH
};

class AgentProcess {
 public:
  explicit AgentProcess(const AgentLaunch& launch);
  ~AgentProcess();  // kills the process if it still runs
  AgentProcess(const AgentProcess&) = delete;
  AgentProcess& operator=(const AgentProcess&) = delete;

  int pid() const { return pid_; }

  // Waits until `needle` appears in stdout (or stderr) at least `count` times.
  bool waitStdout(const std::string& needle, std::chrono::milliseconds timeout, int count = 1);
  bool waitStderr(const std::string& needle, std::chrono::milliseconds timeout, int count = 1);

  void signal(int sig);

  // Waits for the process to end; its exit status, or -(signal) when killed
  // by a signal, or nullopt on time-out.
  std::optional<int> wait(std::chrono::milliseconds timeout);

  std::string out();
  std::string err();

 private:
  bool waitFor(bool stdoutSide, const std::string& needle, std::chrono::milliseconds timeout,
               int count);
  void reader(int fd, std::string* sink);

  int pid_ = -1;
  std::optional<int> status_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::string out_, err_;
  std::thread outThread_, errThread_;
};

// Counts occurrences of `needle` in `text`.
int countOf(const std::string& text, const std::string& needle);

}  // namespace testsupport
