#include "platform/executable.h"

#include <fcntl.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/auxv.h>
#elif defined(__APPLE__)
#include <mach-o/dyld.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/descriptors.h"
#include "platform/files.h"

extern char** environ;

namespace platform {
namespace {

std::vector<std::string>& args() {
  static std::vector<std::string> a;
  return a;
}

std::string& exePath() {
  static std::string p;
  return p;
}

// The path the system started us with, links not resolved.
std::string rawExecutablePath() {
#if defined(__linux__)
  if (const char* p = reinterpret_cast<const char*>(::getauxval(AT_EXECFN)); p && *p) return p;
#elif defined(__APPLE__)
  uint32_t size = 0;
  _NSGetExecutablePath(nullptr, &size);
  std::string buf(size, '\0');
  if (_NSGetExecutablePath(buf.data(), &size) == 0) return std::string(buf.c_str());
#endif
  return args().empty() ? std::string() : args().front();
}

}  // namespace

void initProcessInfo(int argc, char** argv) {
  args().assign(argv, argv + argc);
  std::string path = rawExecutablePath();
  if (path.empty()) return;
  if (path.front() != '/') {
    auto cwd = currentDir();
    if (!cwd) return;
    path = *cwd + "/" + path;
  }
  exePath() = cleanPath(path);
}

base::Result<std::string> executablePath() {
  if (exePath().empty()) return base::fail("cannot find executable path");
  return exePath();
}

const std::vector<std::string>& processArgs() { return args(); }

base::Error execReplace(const std::string& path, const std::vector<std::string>& argList) {
  std::vector<char*> argv;
  for (const auto& a : argList) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  // The signal mask stays as it is: blocked stop signals stay blocked, and
  // one pending now reaches the new image once it waits for them.
  // The new image starts with the standard streams only.
  closeOnExecPastStandardStreams();
  ::execve(path.c_str(), argv.data(), environ);
  const int err = errno;
  std::string text = std::strerror(err);
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return base::Error(fmt::format("fork/exec {}: {}", path, text));
}

void exitNow(int status) {
  std::fflush(stdout);
  std::fflush(stderr);
  ::_exit(status);
}

}  // namespace platform
