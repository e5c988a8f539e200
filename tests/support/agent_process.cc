#include "tests/support/agent_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace testsupport {

int countOf(const std::string& text, const std::string& needle) {
  int n = 0;
  for (size_t pos = text.find(needle); pos != std::string::npos; pos = text.find(needle, pos + 1))
    ++n;
  return n;
}

AgentProcess::AgentProcess(const AgentLaunch& launch) {
  std::map<std::string, std::string> env;
  for (char** e = environ; *e; ++e) {
    const char* eq = std::strchr(*e, '=');
    if (eq) env[std::string(*e, static_cast<size_t>(eq - *e))] = eq + 1;
  }
  for (const auto& [k, v] : launch.env) env[k] = v;
  if (!launch.pathPrefix.empty()) env["PATH"] = launch.pathPrefix + ":" + env["PATH"];
  std::vector<std::string> envStrings;
  for (const auto& [k, v] : env) envStrings.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& s : envStrings) envp.push_back(s.data());
  envp.push_back(nullptr);

  const std::string exe = launch.exe.empty() ? ZELK_AGENT_EXE : launch.exe;
  std::vector<std::string> argStrings{launch.argv0.empty() ? exe : launch.argv0};
  argStrings.insert(argStrings.end(), launch.args.begin(), launch.args.end());
  std::vector<char*> argv;
  for (auto& s : argStrings) argv.push_back(s.data());
  argv.push_back(nullptr);

  int outPipe[2], errPipe[2];
  if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0) std::abort();
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, outPipe[1], 1);
  posix_spawn_file_actions_adddup2(&fa, errPipe[1], 2);
  if (!launch.cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa, launch.cwd.c_str());
  const int rc = posix_spawn(&pid_, exe.c_str(), &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  close(outPipe[1]);
  close(errPipe[1]);
  if (rc != 0) {
    pid_ = -1;
    close(outPipe[0]);
    close(errPipe[0]);
    return;
  }
  outThread_ = std::thread(&AgentProcess::reader, this, outPipe[0], &out_);
  errThread_ = std::thread(&AgentProcess::reader, this, errPipe[0], &err_);
}

AgentProcess::~AgentProcess() {
  if (pid_ > 0 && !status_) {
    ::kill(pid_, SIGKILL);
    wait(std::chrono::seconds(10));
  }
  if (outThread_.joinable()) outThread_.join();
  if (errThread_.joinable()) errThread_.join();
}

void AgentProcess::reader(int fd, std::string* sink) {
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    std::lock_guard<std::mutex> lock(mu_);
    sink->append(buf, static_cast<size_t>(n));
    cv_.notify_all();
  }
  close(fd);
}

bool AgentProcess::waitFor(bool stdoutSide, const std::string& needle,
                           std::chrono::milliseconds timeout, int count) {
  std::unique_lock<std::mutex> lock(mu_);
  const std::string& text = stdoutSide ? out_ : err_;
  return cv_.wait_for(lock, timeout, [&] { return countOf(text, needle) >= count; });
}

bool AgentProcess::waitStdout(const std::string& needle, std::chrono::milliseconds timeout,
                              int count) {
  return waitFor(true, needle, timeout, count);
}

bool AgentProcess::waitStderr(const std::string& needle, std::chrono::milliseconds timeout,
                              int count) {
  return waitFor(false, needle, timeout, count);
}

void AgentProcess::signal(int sig) {
  if (pid_ > 0 && !status_) ::kill(pid_, sig);
}

std::optional<int> AgentProcess::wait(std::chrono::milliseconds timeout) {
  if (status_) return status_;
  if (pid_ <= 0) return std::nullopt;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int st = 0;
    const pid_t r = ::waitpid(pid_, &st, WNOHANG);
    if (r == pid_) {
      status_ = WIFEXITED(st) ? WEXITSTATUS(st) : -WTERMSIG(st);
      if (outThread_.joinable()) outThread_.join();
      if (errThread_.joinable()) errThread_.join();
      return status_;
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

std::string AgentProcess::out() {
  std::lock_guard<std::mutex> lock(mu_);
  return out_;
}

std::string AgentProcess::err() {
  std::lock_guard<std::mutex> lock(mu_);
  return err_;
}

}  // namespace testsupport
