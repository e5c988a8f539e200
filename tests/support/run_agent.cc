#include "tests/support/run_agent.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace testsupport {
namespace {

std::vector<std::string> environment(const RunEnv& env) {
  std::map<std::string, std::string> vars;
  for (char** e = environ; *e != nullptr; ++e) {
    const char* entry = *e;
    if (const char* eq = std::strchr(entry, '=')) vars[std::string(entry, eq)] = eq + 1;
  }
  for (const auto& name : env.unset) vars.erase(name);
  for (const auto& [k, v] : env.set) vars[k] = v;
  if (!env.pathPrefix.empty()) {
    const auto it = vars.find("PATH");
    vars["PATH"] = env.pathPrefix + (it == vars.end() ? "" : ":" + it->second);
  }
  std::vector<std::string> out;
  for (const auto& [k, v] : vars) out.push_back(k + "=" + v);
  return out;
}

std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (auto& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// Reads both pipes until both are closed or the deadline passes.
bool drain(int outFd, int errFd, RunOutput& r, std::chrono::steady_clock::time_point deadline) {
  pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
  std::string* sinks[2] = {&r.out, &r.err};
  int open = 2;
  while (open > 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    const int n = ::poll(fds, 2, static_cast<int>(left.count()));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buf[8192];
      const ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        fds[i].fd = -1;
        --open;
      } else {
        sinks[i]->append(buf, static_cast<size_t>(got));
      }
    }
  }
  return true;
}

}  // namespace

RunOutput runAgent(const std::vector<std::string>& args, const RunEnv& env) {
  RunOutput r;
  const std::string exe = env.exe.empty() ? ZELK_AGENT_EXE : env.exe;
  std::vector<std::string> argStrings{env.argv0.empty() ? exe : env.argv0};
  argStrings.insert(argStrings.end(), args.begin(), args.end());
  std::vector<std::string> envStrings = environment(env);
  std::vector<char*> argv = pointers(argStrings);
  std::vector<char*> envp = pointers(envStrings);

  int outPipe[2], errPipe[2];
  if (::pipe2(outPipe, O_CLOEXEC) != 0) {
    r.startError = std::strerror(errno);
    return r;
  }
  if (::pipe2(errPipe, O_CLOEXEC) != 0) {
    r.startError = std::strerror(errno);
    ::close(outPipe[0]);
    ::close(outPipe[1]);
    return r;
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, outPipe[1], 1);
  posix_spawn_file_actions_adddup2(&fa, errPipe[1], 2);
  if (!env.cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa, env.cwd.c_str());
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, exe.c_str(), &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  ::close(outPipe[1]);
  ::close(errPipe[1]);
  if (rc != 0) {
    r.startError = std::string("spawn ") + exe + ": " + std::strerror(rc);
    ::close(outPipe[0]);
    ::close(errPipe[0]);
    return r;
  }

  if (!drain(outPipe[0], errPipe[0], r, std::chrono::steady_clock::now() + env.timeout)) {
    r.timedOut = true;
    ::kill(pid, SIGKILL);
  }
  ::close(outPipe[0]);
  ::close(errPipe[0]);
  int st = 0;
  while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
  }
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -WTERMSIG(st);
  return r;
}

}  // namespace testsupport
