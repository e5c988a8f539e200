// The file system seam. Every function is thread-safe and reports failures as
// errors whose text names the path, the way the system does:
//   open /x/private_key.pem: no such file or directory
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace platform {

// Lexical clean-up of a path: repeated "/" collapse, "." parts go, ".." removes
// the part before it; "" becomes ".". Nothing is looked up on disk.
std::string cleanPath(std::string_view path);

// cleanPath(dir + "/" + name); an empty `dir` stands for the working folder,
// so joinPath("", "x") is "x", never "/x".
std::string joinPath(std::string_view dir, std::string_view name);

// Folder part and last element of a path ("/a/b" -> "/a", "b").
std::string dirName(std::string_view path);
std::string baseName(std::string_view path);

// stat(2) (following links): true when found, false when it does not exist,
// an error for any other failure (permission denied, ...).
base::Result<bool> fileExists(const std::string& path);

// The whole file. The buffers it reads through are its result's own, and a
// block it outgrows is wiped before it is freed, so it suits key files.
base::Result<std::string> readFile(const std::string& path);

// The whole of a small regular file, such as a key file: opened without
// blocking, so a FIFO planted at `path` cannot hold the caller, and read
// only when it is a regular file of at most `maxBytes` bytes (a link to a
// device such as /dev/zero would otherwise grow memory without end). Errors
// name the path: open's and read's own, "read <path>: is a directory",
// "read <path>: not a regular file", "read <path>: larger than N bytes".
// The buffer is wiped as readFile's is.
base::Result<std::string> readRegularFile(const std::string& path, size_t maxBytes);

// Creates or truncates `path` with `mode` (before the umask) and writes all of
// `data`; with `exactMode` the bits are forced with fchmod even when the file
// already existed. Optional flush to the disk before close (fsync; on macOS
// F_FULLFSYNC, falling back to fsync). A file that could not be
// made (open or chmod) fails with kind kNotFound (missing folder) or
// kNotCreated; a failed write, sync or close with another kind.
base::Status writeFile(const std::string& path, std::string_view data, unsigned mode,
                       bool exactMode = false, bool sync = false);

// Like writeFile, but `path` must not exist: any entry there, a symbolic
// link (dangling or not) included, fails with "open <path>: file exists",
// and nothing is written through a link. For temporary files in a folder
// other users might write to.
base::Status writeNewFile(const std::string& path, std::string_view data, unsigned mode,
                          bool exactMode = false, bool sync = false);

// Publishes `data` at `path` through "<path>.tmp": the temporary file is
// created afresh with writeNewFile (a stale one, or a link planted under that
// name, removed first), flushed to disk and renamed over `path`, which
// replaces a link standing there rather than its target. A reader sees the
// old content or the whole new one. A file that was never published (open,
// chmod or rename failed) fails with kind kNotFound or kNotCreated; a failed
// write or sync with another kind. Not thread-safe for the same path.
base::Status publishFile(const std::string& path, std::string_view data, unsigned mode,
                         bool exactMode = false);

// Creates the folder and every missing parent with `mode`; an existing
// folder is fine. An empty path is the working folder.
base::Status mkdirAll(const std::string& path, unsigned mode);

base::Status renamePath(const std::string& from, const std::string& to);
base::Status removePath(const std::string& path);                       // unlink(2)
base::Status linkPath(const std::string& from, const std::string& to);  // link(2)
base::Status syncDir(const std::string& dir);  // the flush of writeFile, of a folder
base::Result<std::string> resolveLinks(const std::string& path);        // realpath(3)
base::Result<std::string> currentDir();

}  // namespace platform
