#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <thread>

#include "platform/descriptors.h"
#include "platform/signal_text.h"
#include "platform/unique_fd.h"

extern char** environ;

namespace platform {
namespace {

bool isExecutableFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::string lowerFirst(std::string s) {
  if (!s.empty()) s[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(s[0])));
  return s;
}

class SpawnActions {
 public:
  SpawnActions() { posix_spawn_file_actions_init(&a_); }
  ~SpawnActions() { posix_spawn_file_actions_destroy(&a_); }
  posix_spawn_file_actions_t* get() { return &a_; }

 private:
  posix_spawn_file_actions_t a_;
};

class SpawnAttributes {
 public:
  SpawnAttributes() { posix_spawnattr_init(&a_); }
  ~SpawnAttributes() { posix_spawnattr_destroy(&a_); }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
  posix_spawnattr_t* get() { return &a_; }

 private:
  posix_spawnattr_t a_;
};

// Standard input and error on /dev/null; standard output on `stdoutFd`, or
// /dev/null when it is -1.
void attachStandardStreams(SpawnActions& actions, int stdoutFd) {
  posix_spawn_file_actions_addopen(actions.get(), 0, "/dev/null", O_RDONLY, 0);
  if (stdoutFd >= 0) {
    posix_spawn_file_actions_adddup2(actions.get(), stdoutFd, 1);
  } else {
    posix_spawn_file_actions_addopen(actions.get(), 1, "/dev/null", O_WRONLY, 0);
  }
  posix_spawn_file_actions_addopen(actions.get(), 2, "/dev/null", O_WRONLY, 0);
  // The child gets its standard streams and nothing else. Our own descriptors
  // are close-on-exec, but libcurl keeps some that are not (the wake-up
  // socket pair of every handle). The C library's own "close from" action
  // (glibc 2.34) is younger than the oldest C library the release build runs
  // on, so the descriptors are marked here instead (macOS has a spawn flag).
#if !defined(__APPLE__)
  closeOnExecPastStandardStreams();
#endif
}

// Signals, process group or session, and (macOS) no inherited descriptors.
void setChildState(SpawnAttributes& attributes, bool newSession) {
  posix_spawnattr_t* attr = attributes.get();
  // The child starts with default signal dispositions and an empty mask, even
  // when this thread blocks the stop signals.
  sigset_t empty, defaults;
  sigemptyset(&empty);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGTERM);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigmask(attr, &empty);
  posix_spawnattr_setsigdefault(attr, &defaults);
  // Its own process group, so a time-out ends the whole pipeline it starts.
  // A new session makes one too (the session leader's group); a session
  // leader may not be moved into another group, so the two flags exclude
  // each other.
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (newSession) {
    flags |= POSIX_SPAWN_SETSID;
  } else {
    posix_spawnattr_setpgroup(attr, 0);
    flags |= POSIX_SPAWN_SETPGROUP;
  }
#if defined(__APPLE__)
  flags |= POSIX_SPAWN_CLOEXEC_DEFAULT;
#endif
  posix_spawnattr_setflags(attr, flags);
}

base::Result<pid_t> spawnChild(const std::string& path, const std::vector<std::string>& argv,
                               SpawnActions& actions, SpawnAttributes& attributes) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  const int rc =
      ::posix_spawn(&pid, path.c_str(), actions.get(), attributes.get(), args.data(), environ);
  if (rc != 0) {
    return base::fail(fmt::format("fork/exec {}: {}", path, lowerFirst(std::strerror(rc))));
  }
  return pid;
}

// Reads the child's standard output from `fd` until it closes, keeping up to
// `maxOutput` bytes and draining the rest. Once the deadline has passed the
// reading stops and the child's group is killed.
void readOutput(int fd, pid_t pid,
                const std::optional<std::chrono::steady_clock::time_point>& deadline,
                size_t maxOutput, RunResult& result) {
  char buf[16 * 1024];
  for (;;) {
    int waitMs = -1;
    if (deadline) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          *deadline - std::chrono::steady_clock::now());
      waitMs = left.count() > 0 ? static_cast<int>(left.count()) : 0;
    }
    pollfd p{fd, POLLIN, 0};
    const int pr = ::poll(&p, 1, waitMs);
    if (pr < 0 && errno == EINTR) continue;
    if (pr == 0) {  // out of time: stop reading; waitChild reaps it
      result.timedOut = true;
      ::kill(-pid, SIGKILL);
      break;
    }
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    const size_t room = maxOutput - std::min(maxOutput, result.output.size());
    result.output.append(buf, std::min(room, static_cast<size_t>(n)));
  }
}

// Reaps `pid` on a thread of its own, whenever it ends, so that it does not
// stay a zombie. Without a thread to spare it stays one until we exit.
void leaveToReaper(pid_t pid) {
  try {
    std::thread([pid] {
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (const std::system_error&) {
  }
}

// Waits for the child, killing it once the deadline has passed. A killed
// child that is not gone `grace` later is left to a reaper.
void waitChild(pid_t pid, const std::optional<std::chrono::steady_clock::time_point>& deadline,
               std::chrono::milliseconds grace, RunResult& result) {
  using Clock = std::chrono::steady_clock;
  int status = 0;
  // Killed already when the deadline ended the reading of its output.
  std::optional<Clock::time_point> giveUp;
  if (result.timedOut) giveUp = Clock::now() + grace;
  for (;;) {
    const pid_t r = ::waitpid(pid, &status, deadline ? WNOHANG : 0);
    if (r == pid) break;
    if (r < 0) {
      if (errno == EINTR) continue;
      return;
    }
    const auto now = Clock::now();
    if (deadline && now >= *deadline && !result.timedOut) {
      result.timedOut = true;
      ::kill(-pid, SIGKILL);
      giveUp = now + grace;
    }
    if (giveUp && now >= *giveUp) {
      leaveToReaper(pid);
      result.signaled = true;
      result.termSignal = SIGKILL;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (WIFEXITED(status)) {
    result.exitCode = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.signaled = true;
    result.termSignal = WTERMSIG(status);
  }
}

}  // namespace

std::string RunResult::statusText() const {
  if (signaled) return "signal: " + lowerFirst(signalText(termSignal));
  return "exit status " + std::to_string(exitCode);
}

base::Result<std::string> lookPath(const std::string& name) {
  if (name.empty()) return base::fail("exec: no command", base::ErrorKind::kNotFound);
  if (name.find('/') != std::string::npos) {
    if (isExecutableFile(name)) return name;
    struct stat st {};
    const bool exists = ::stat(name.c_str(), &st) == 0;
    return base::fail(fmt::format("exec: \"{}\": {}", name,
                                  exists ? "permission denied" : "no such file or directory"),
                      base::ErrorKind::kNotFound);
  }
  const char* pathEnv = std::getenv("PATH");
  return lookPathIn(name, pathEnv ? pathEnv : "");
}

base::Result<std::string> lookPathIn(const std::string& name, std::string_view pathList) {
  if (name.empty() || name.find('/') != std::string::npos) return lookPath(name);
  size_t i = 0;
  while (i <= pathList.size()) {
    size_t j = pathList.find(':', i);
    if (j == std::string_view::npos) j = pathList.size();
    const std::string_view dir = pathList.substr(i, j - i);
    i = j + 1;
    // An empty element would mean the working folder, so a tool would be
    // taken from wherever the agent happened to be started: skipped.
    if (dir.empty()) continue;
    std::string candidate(dir);
    candidate += '/';
    candidate += name;
    if (isExecutableFile(candidate)) return candidate;
  }
  return base::fail(fmt::format("exec: \"{}\": executable file not found in $PATH", name),
                    base::ErrorKind::kNotFound);
}

base::Result<RunResult> runProcess(const std::vector<std::string>& argv,
                                   const RunOptions& options) {
  if (argv.empty()) return base::fail("exec: no command");
  auto path = lookPath(argv[0]);
  if (!path) return base::fail(path.error());

  int pipeFds[2] = {-1, -1};
  if (options.captureStdout && pipeCloseOnExec(pipeFds) != 0) {
    return base::fail(fmt::format("pipe: {}", lowerFirst(std::strerror(errno))));
  }
  UniqueFd readEnd(pipeFds[0]);
  UniqueFd writeEnd(pipeFds[1]);

  SpawnActions actions;
  attachStandardStreams(actions, options.captureStdout ? writeEnd.get() : -1);
  SpawnAttributes attributes;
  setChildState(attributes, options.newSession);
  auto pid = spawnChild(*path, argv, actions, attributes);
  if (!pid) return base::fail(pid.error());
  writeEnd.reset();

  RunResult result;
  std::optional<std::chrono::steady_clock::time_point> deadline;
  if (options.timeout) deadline = std::chrono::steady_clock::now() + *options.timeout;
  if (options.captureStdout) readOutput(readEnd.get(), *pid, deadline, options.maxOutput, result);
  waitChild(*pid, deadline, options.killGrace, result);
  return result;
}

}  // namespace platform
