#include "platform/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <tuple>
#include <vector>

#include "tests/support/files.h"

namespace platform {
namespace {

TEST(CleanPath, Table) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "."},
      {"/", "/"},
      {"a/b/", "a/b"},
      {"a//b", "a/b"},
      {"./a/./b", "a/b"},
      {"a/../b", "b"},
      {"/../a", "/a"},
      {"../a/..", ".."},
      {"/opt/k/keys//public_key.pem", "/opt/k/keys/public_key.pem"},
      {"a/b/../../..", ".."},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(cleanPath(in), want) << in;
  const std::tuple<const char*, const char*, const char*> joins[] = {
      {"keys/", "public_key.pem", "keys/public_key.pem"},
      {"./keys/./", "x", "keys/x"},
      {"/", "x", "/x"},
      // An empty folder is the working folder, never the root.
      {"", "private_key.pem", "private_key.pem"},
      {"", "", "."},
      {"", "a/../b", "b"},
      {".", "x", "x"},
  };
  for (const auto& [dir, name, want] : joins) {
    EXPECT_EQ(joinPath(dir, name), want) << "'" << dir << "' + '" << name << "'";
  }
  EXPECT_EQ(dirName("/a/b/agent"), "/a/b");
  EXPECT_EQ(baseName("/a/b/agent"), "agent");
  EXPECT_EQ(dirName("agent"), ".");
}

class FilesTest : public ::testing::Test {
 protected:
  testsupport::TempDir tmp_;
  const std::string dir_ = tmp_.path();
};

TEST_F(FilesTest, WriteReadExistsAndErrors) {
  const std::string f = dir_ + "/f";
  EXPECT_EQ(fileExists(f).value(), false);
  ASSERT_TRUE(writeFile(f, "hello", 0600, true, true));
  EXPECT_EQ(fileExists(f).value(), true);
  EXPECT_EQ(readFile(f).value(), "hello");
  auto missing = readFile(dir_ + "/nope");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "open " + dir_ + "/nope: no such file or directory");
  EXPECT_EQ(missing.error().kind(), base::ErrorKind::kNotFound);
}

TEST_F(FilesTest, MkdirAllCreatesParentsAndFailsUnderAFile) {
  ASSERT_TRUE(mkdirAll(dir_ + "/a/b/c", 0755));
  EXPECT_TRUE(std::filesystem::is_directory(dir_ + "/a/b/c"));
  EXPECT_TRUE(mkdirAll(dir_ + "/a/b/c", 0755));  // existing is fine
  ASSERT_TRUE(writeFile(dir_ + "/file", "", 0644));
  EXPECT_FALSE(mkdirAll(dir_ + "/file/sub", 0755));
}

TEST_F(FilesTest, MkdirAllOfTheEmptyPathIsTheWorkingFolder) { EXPECT_TRUE(mkdirAll("", 0755)); }

// A new file is only ever a new entry: whatever is at the path, a link
// above all, makes it fail, and nothing is written anywhere.
TEST_F(FilesTest, WriteNewFileNeverGoesThroughAnEntry) {
  namespace fs = std::filesystem;
  const std::string victim = dir_ + "/victim";
  ASSERT_TRUE(writeFile(victim, "precious", 0644));
  fs::create_symlink(victim, dir_ + "/link");
  fs::create_symlink(dir_ + "/nowhere", dir_ + "/dangling");
  ASSERT_TRUE(writeFile(dir_ + "/plain", "old", 0644));
  for (const char* name : {"link", "dangling", "plain"}) {
    const std::string path = dir_ + "/" + name;
    auto st = writeNewFile(path, "secret", 0600, true);
    ASSERT_FALSE(st) << name;
    EXPECT_EQ(st.error().text(), "open " + path + ": file exists");
  }
  EXPECT_EQ(readFile(victim).value(), "precious");
  EXPECT_FALSE(fs::exists(dir_ + "/nowhere"));
  EXPECT_EQ(readFile(dir_ + "/plain").value(), "old");

  const std::string fresh = dir_ + "/fresh";
  ASSERT_TRUE(writeNewFile(fresh, "secret", 0600, true, true));
  EXPECT_EQ(readFile(fresh).value(), "secret");
  EXPECT_EQ(fs::status(fresh).permissions() & fs::perms::mask, fs::perms(0600));
}

// Callers tell a file that was never made from a failed write by the kind.
TEST_F(FilesTest, FailuresToCreateAndToWriteHaveTheirKinds) {
  ASSERT_TRUE(writeFile(dir_ + "/plain", "", 0644));
  struct Case {
    std::string path;
    bool fresh;  // writeNewFile, else writeFile
    base::ErrorKind want;
  };
  const std::vector<Case> cases = {
      {dir_ + "/missing/f", false, base::ErrorKind::kNotFound},
      {dir_ + "/missing/f", true, base::ErrorKind::kNotFound},
      {dir_ + "/plain", true, base::ErrorKind::kNotCreated},     // exists
      {dir_ + "/plain/f", false, base::ErrorKind::kNotCreated},  // not a folder
      {dir_, false, base::ErrorKind::kNotCreated},               // a folder
      {"/dev/full", false, base::ErrorKind::kGeneric},           // opens, then the write fails
  };
  for (const Case& c : cases) {
    auto st = c.fresh ? writeNewFile(c.path, "data", 0600) : writeFile(c.path, "data", 0600);
    ASSERT_FALSE(st) << c.path;
    EXPECT_EQ(st.error().kind(), c.want) << st.error().text();
  }
}

// readFile reads into its result whatever the size, also past its first
// guess (files whose size stat does not know).
TEST_F(FilesTest, ReadFileOfAnySize) {
  for (size_t size : {size_t{0}, size_t{1}, size_t{4095}, size_t{4096}, size_t{70000}}) {
    std::string data(size, 'k');
    for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>('a' + i % 26);
    const std::string f = dir_ + "/f" + std::to_string(size);
    ASSERT_TRUE(writeFile(f, data, 0600));
    EXPECT_EQ(readFile(f).value(), data) << size;
  }
  // /proc files report size 0 and are read in growing steps.
  auto status = readFile("/proc/self/status");
  ASSERT_TRUE(status);
  EXPECT_NE(status->find("Name:"), std::string::npos);
  auto big = readFile("/proc/self/maps");
  ASSERT_TRUE(big);
  EXPECT_TRUE(big->ends_with("\n"));
}

// readRegularFile reads regular files up to its cap and refuses every other
// kind of entry at once, without blocking on a FIFO or reading a device.
TEST_F(FilesTest, ReadRegularFileByKindAndSize) {
  namespace fs = std::filesystem;
  const size_t cap = 1000;
  struct Case {
    const char* name;
    std::function<void(const std::string& path)> make;
    std::string content;  // when it reads
    std::string error;    // after "<op> <path>: "; empty: reads
  };
  const Case cases[] = {
      {"empty", [](const std::string& p) { writeFile(p, "", 0600); }, "", ""},
      {"at the cap", [&](const std::string& p) { writeFile(p, std::string(cap, 'k'), 0600); },
       std::string(cap, 'k'), ""},
      {"over the cap", [&](const std::string& p) { writeFile(p, std::string(cap + 1, 'k'), 0600); },
       "", "larger than 1000 bytes"},
      {"FIFO", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, "",
       "not a regular file"},
      {"link to /dev/zero", [](const std::string& p) { fs::create_symlink("/dev/zero", p); }, "",
       "not a regular file"},
      {"link to /dev/null", [](const std::string& p) { fs::create_symlink("/dev/null", p); }, "",
       "not a regular file"},
      {"folder", [](const std::string& p) { fs::create_directory(p); }, "", "is a directory"},
      {"missing", [](const std::string&) {}, "", "no such file or directory"},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string f = dir_ + "/k" + std::to_string(n++);
    c.make(f);
    auto got = readRegularFile(f, cap);
    if (c.error.empty()) {
      ASSERT_TRUE(got) << c.name << ": " << got.error().text();
      EXPECT_EQ(*got, c.content) << c.name;
    } else {
      ASSERT_FALSE(got) << c.name;
      const std::string op = c.error == "no such file or directory" ? "open " : "read ";
      EXPECT_EQ(got.error().text(), op + f + ": " + c.error) << c.name;
    }
  }
  // A file whose size stat does not know is still held to the cap.
  EXPECT_TRUE(readRegularFile("/proc/self/status", 1 << 20).value().starts_with("Name:"));
  auto grown = readRegularFile("/proc/self/status", 10);
  ASSERT_FALSE(grown);
  EXPECT_EQ(grown.error().text(), "read /proc/self/status: larger than 10 bytes");
}

}  // namespace
}  // namespace platform
