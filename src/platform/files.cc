#include "platform/files.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "platform/unique_fd.h"

namespace platform {
namespace {

// The system's own wording, lower-cased the way the agent prints errno texts:
// "open /x: no such file or directory".
base::Error sysError(std::string_view op, std::string_view path, int err) {
  std::string text = std::strerror(err);
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return base::Error(fmt::format("{} {}: {}", op, path, text),
                     err == ENOENT ? base::ErrorKind::kNotFound : base::ErrorKind::kGeneric);
}

// Zeroes a buffer about to be dropped; the call through a volatile pointer
// cannot be dropped by the optimiser as a dead store.
void wipe(std::string& s) {
  static void* (*const volatile zero)(void*, int, size_t) = std::memset;
  zero(s.data(), 0, s.size());
}

// Flushes a file's or folder's data to the disk. On macOS fsync(2) hands the
// data to the drive, whose cache may lose it on a power cut; F_FULLFSYNC
// asks the drive to flush too. File systems without it (some network and
// FAT volumes) refuse it: fsync is all they offer.
int syncToDisk(int fd) {
#if defined(__APPLE__)
  if (::fcntl(fd, F_FULLFSYNC) == 0) return 0;
#endif
  return ::fsync(fd);
}

}  // namespace

std::string cleanPath(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path.front() == '/';
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i < path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view part = path.substr(i, j - i);
    i = j + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(part);
      }
      continue;
    }
    parts.push_back(part);
  }
  std::string out = rooted ? "/" : "";
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out += '/';
    out += parts[k];
  }
  return out.empty() ? "." : out;
}

std::string joinPath(std::string_view dir, std::string_view name) {
  // An empty folder is the working folder, not the root: "" and "x" make "x".
  if (dir.empty()) return cleanPath(name);
  std::string joined(dir);
  joined += '/';
  joined += name;
  return cleanPath(joined);
}

std::string dirName(std::string_view path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  return cleanPath(path.substr(0, slash + 1));
}

std::string baseName(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  const size_t slash = path.rfind('/');
  if (slash == std::string_view::npos || path == "/") return std::string(path);
  return std::string(path.substr(slash + 1));
}

base::Result<bool> fileExists(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) return true;
  if (errno == ENOENT) return false;
  return base::fail(sysError("stat", path, errno));
}

namespace {

// Reads `fd` to its end straight into the result, which starts at `initial`
// bytes and doubles up to `maxBytes` + 1: the text (a private key among
// others) leaves no copy in a stack buffer, and a block given back on growth
// or on failure is wiped. More than `maxBytes` fails.
base::Result<std::string> readWiped(int fd, const std::string& path, size_t initial,
                                    size_t maxBytes) {
  std::string data(initial, '\0');
  size_t len = 0;
  for (;;) {
    if (len == data.size()) {
      if (len > maxBytes) {
        wipe(data);
        return base::failf("read {}: larger than {} bytes", path, maxBytes);
      }
      std::string bigger(std::min(data.size() * 2, maxBytes + 1), '\0');
      std::memcpy(bigger.data(), data.data(), len);
      wipe(data);
      data.swap(bigger);
    }
    const ssize_t n = ::read(fd, data.data() + len, data.size() - len);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      wipe(data);
      return base::fail(sysError("read", path, err));
    }
    len += static_cast<size_t>(n);
  }
  data.resize(len);  // shrinking keeps the block
  return data;
}

}  // namespace

base::Result<std::string> readFile(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return base::fail(sysError("open", path, errno));
  // Sized from fstat, one more byte to see the end at once.
  struct stat st {};
  size_t initial = 4096;
  if (::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    initial = static_cast<size_t>(st.st_size) + 1;
  }
  return readWiped(fd.get(), path, initial, std::numeric_limits<size_t>::max() - 1);
}

base::Result<std::string> readRegularFile(const std::string& path, size_t maxBytes) {
  // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a
  // writer. On a regular file it changes nothing.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return base::fail(sysError("open", path, errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return base::fail(sysError("stat", path, errno));
  // A folder reads as it always did: "is a directory".
  if (S_ISDIR(st.st_mode)) return base::fail(sysError("read", path, EISDIR));
  if (!S_ISREG(st.st_mode)) return base::failf("read {}: not a regular file", path);
  if (static_cast<uint64_t>(st.st_size) > maxBytes) {
    return base::failf("read {}: larger than {} bytes", path, maxBytes);
  }
  // One byte more than the size tells a file that grew past the cap while read.
  return readWiped(fd.get(), path, static_cast<size_t>(st.st_size) + 1, maxBytes);
}

namespace {

// A file that could not be made: kNotFound for a missing folder, else
// kNotCreated, so that callers can tell it from a failed write.
base::Error notCreated(std::string_view op, const std::string& path, int err) {
  base::Error e = sysError(op, path, err);
  if (e.kind() != base::ErrorKind::kNotFound)
    e = base::Error(e.text(), base::ErrorKind::kNotCreated);
  return e;
}

// Sets the mode when asked, writes all of `data`, optionally syncs, closes.
base::Status finishWrite(UniqueFd fd, const std::string& path, std::string_view data, unsigned mode,
                         bool exactMode, bool sync) {
  if (exactMode && ::fchmod(fd.get(), mode) != 0)
    return base::fail(notCreated("chmod", path, errno));
  size_t off = 0;
  while (off < data.size()) {
    const ssize_t n = ::write(fd.get(), data.data() + off, data.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      return base::fail(sysError("write", path, errno));
    }
    off += static_cast<size_t>(n);
  }
  if (sync && syncToDisk(fd.get()) != 0) return base::fail(sysError("sync", path, errno));
  if (::close(fd.release()) != 0) return base::fail(sysError("close", path, errno));
  return {};
}

}  // namespace

base::Status writeFile(const std::string& path, std::string_view data, unsigned mode,
                       bool exactMode, bool sync) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
  if (!fd) return base::fail(notCreated("open", path, errno));
  return finishWrite(std::move(fd), path, data, mode, exactMode, sync);
}

base::Status writeNewFile(const std::string& path, std::string_view data, unsigned mode,
                          bool exactMode, bool sync) {
  // O_EXCL refuses any existing entry, a link (dangling or not) included;
  // O_NOFOLLOW says the same for systems that would treat O_EXCL loosely.
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
  if (!fd) return base::fail(notCreated("open", path, errno));
  return finishWrite(std::move(fd), path, data, mode, exactMode, sync);
}

base::Status publishFile(const std::string& path, std::string_view data, unsigned mode,
                         bool exactMode) {
  const std::string tmp = path + ".tmp";
  // Left over from an interrupted run, or planted; unlink removes a link
  // itself, never its target.
  (void)removePath(tmp);
  if (auto st = writeNewFile(tmp, data, mode, exactMode, /*sync=*/true); !st) {
    (void)removePath(tmp);
    return st;
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    const int err = errno;
    (void)removePath(tmp);
    return base::fail(notCreated("rename", tmp + " " + path, err));
  }
  return {};
}

base::Status mkdirAll(const std::string& path, unsigned mode) {
  if (path.empty()) return mkdirAll(".", mode);  // the working folder, which exists
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return base::fail(sysError("mkdir", path, ENOTDIR));
  }
  const std::string clean = cleanPath(path);
  const std::string parent = dirName(clean);
  if (parent != clean && parent != "." && parent != "/") {
    if (auto st2 = mkdirAll(parent, mode); !st2) return st2;
  }
  if (::mkdir(clean.c_str(), mode) != 0) {
    const int err = errno;
    if (::stat(clean.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return base::fail(sysError("mkdir", path, err));
  }
  return {};
}

base::Status renamePath(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) {
    return base::fail(sysError("rename", from + " " + to, errno));
  }
  return {};
}

base::Status removePath(const std::string& path) {
  if (::unlink(path.c_str()) != 0) return base::fail(sysError("remove", path, errno));
  return {};
}

base::Status linkPath(const std::string& from, const std::string& to) {
  if (::link(from.c_str(), to.c_str()) != 0) {
    return base::fail(sysError("link", from + " " + to, errno));
  }
  return {};
}

base::Status syncDir(const std::string& dir) {
  UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return base::fail(sysError("open", dir, errno));
  if (syncToDisk(fd.get()) != 0) return base::fail(sysError("sync", dir, errno));
  return {};
}

base::Result<std::string> resolveLinks(const std::string& path) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return base::fail(sysError("realpath", path, errno));
  std::string out(resolved);
  std::free(resolved);
  return out;
}

base::Result<std::string> currentDir() {
  std::vector<char> buf(PATH_MAX);
  if (::getcwd(buf.data(), buf.size()) == nullptr) return base::fail(sysError("getwd", "", errno));
  return std::string(buf.data());
}

}  // namespace platform
