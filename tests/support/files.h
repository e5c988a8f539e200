// Files for tests: a temporary folder, and whole-file reads and writes.
//
//   testsupport::TempDir dir;
//   testsupport::writeAll(dir.file("old"), bytes);
//   EXPECT_EQ(testsupport::readAll(dir.file("old")), bytes);
//
// Thread-safe: nothing is shared between calls or objects.
#pragma once

#include <string>
#include <string_view>

namespace testsupport {

// A fresh folder under $TMPDIR (or /tmp), removed with its content on
// destruction, also where a test took away the owner's rights on a folder
// in it. Aborts the test binary when no folder can be made.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // path() + "/" + name
  std::string file(std::string_view name) const { return path_ + "/" + std::string(name); }

 private:
  std::string path_;
};

// The whole content of a file, byte for byte; empty when it cannot be read.
std::string readAll(const std::string& path);

// Replaces the content of a file (creating it) with `data`, byte for byte.
void writeAll(const std::string& path, std::string_view data);

}  // namespace testsupport
