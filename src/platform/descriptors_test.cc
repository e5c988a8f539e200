// No descriptor of the agent reaches a child: a child started while an HTTP
// exchange is under way sees its standard streams and nothing else.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/executable.h"
#include "platform/http.h"
#include "platform/process.h"
#include "tests/support/misbehaving_server.h"

namespace platform {
namespace {

// Prints the descriptors above 2 that the shell itself holds. Built-ins only,
// so no command opens a descriptor of its own while the list is made.
constexpr char kListFds[] =
    "i=3; while [ $i -lt 1024 ]; do [ -e /proc/$$/fd/$i ] && echo $i; i=$((i+1)); done; true";

// Open descriptors and what each refers to ("socket:[1234]"): a number can
// be reused by a new socket at once.
std::map<int, std::string> openFds() {
  std::map<int, std::string> fds;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    const auto target = std::filesystem::read_symlink(e.path(), ec);
    if (!ec) fds[std::stoi(e.path().filename().string())] = target.string();
  }
  return fds;
}

// The connection's socket is close-on-exec from the moment it exists, so no
// exec anywhere in the process can pass it on.
TEST(Descriptors, ConnectionsAreOpenedCloseOnExec) {
  testsupport::MisbehavingServer server;  // one connection per exchange
  server.setAnswer("/body", testsupport::answer(200, "text/plain", "x"));
  HttpClient client;
  ASSERT_TRUE(client.perform({.method = "GET", .url = server.url() + "/body"}));
  const std::map<int, std::string> before = openFds();
  std::vector<int> fresh, inheritable;
  auto r = client.perform(
      {.method = "GET", .url = server.url() + "/body"}, [&](const HttpResponse&, std::string_view) {
        for (const auto& [fd, target] : openFds()) {
          if (auto it = before.find(fd); it != before.end() && it->second == target) {
            continue;
          }
          const int flags = ::fcntl(fd, F_GETFD);
          if (flags < 0) continue;  // the listing's own, gone again
          fresh.push_back(fd);
          if ((flags & FD_CLOEXEC) == 0) inheritable.push_back(fd);
        }
        return true;
      });
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_FALSE(fresh.empty());  // the new connection was seen
  EXPECT_TRUE(inheritable.empty()) << ::testing::PrintToString(inheritable);
}

TEST(Descriptors, AChildSeesOnlyItsStandardStreams) {
  testsupport::MisbehavingServer server;
  server.setAnswer("/body", testsupport::answer(200, "text/plain", std::string(1000, 'x')));
  base::Result<RunResult> child = base::fail("not run");
  bool started = false;
  HttpClient client;
  // The child starts while the connection is open and libcurl's handle is busy.
  auto r = client.perform({.method = "GET", .url = server.url() + "/body"},
                          [&](const HttpResponse&, std::string_view) {
                            if (!started) {
                              started = true;
                              child = runProcess({"sh", "-c", kListFds}, {.captureStdout = true});
                            }
                            return true;
                          });
  ASSERT_TRUE(r) << r.error().text();
  ASSERT_TRUE(child) << child.error().text();
  EXPECT_TRUE(child->ok()) << child->statusText();
  EXPECT_EQ(child->output, "");
}

// The restart's exec: the new image gets the standard streams only, also
// after exchanges that leave libcurl's connection and handle open.
TEST(Descriptors, TheReplacedImageSeesOnlyItsStandardStreams) {
  testsupport::MisbehavingServer server;
  server.setAnswer("/body", testsupport::answer(200, "text/plain", "x"));
  HttpClient client;
  auto r = client.perform({.method = "GET", .url = server.url() + "/body"});
  ASSERT_TRUE(r) << r.error().text();

  int out[2] = {-1, -1};
  ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::dup2(out[1], 1);
    execReplace("/bin/sh", {"sh", "-c", kListFds});
    ::_exit(127);
  }
  ::close(out[1]);
  std::string listed;
  char buf[256];
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;)
    listed.append(buf, static_cast<size_t>(n));
  ::close(out[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(listed, "");
}

}  // namespace
}  // namespace platform
