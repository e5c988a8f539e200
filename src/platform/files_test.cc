#include "platform/files.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace platform {
namespace {

TEST(CleanPath, Table) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "."},           {"/", "/"},         {"a/b/", "a/b"},           {"a//b", "a/b"},
      {"./a/./b", "a/b"},  {"a/../b", "b"},    {"/../a", "/a"},           {"../a/..", ".."},
      {"/opt/k/keys//public_key.pem", "/opt/k/keys/public_key.pem"},  {"a/b/../../..", ".."},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(cleanPath(in), want) << in;
  EXPECT_EQ(joinPath("keys/", "public_key.pem"), "keys/public_key.pem");
  EXPECT_EQ(joinPath("./keys/./", "x"), "keys/x");
  EXPECT_EQ(dirName("/a/b/agent"), "/a/b");
  EXPECT_EQ(baseName("/a/b/agent"), "agent");
  EXPECT_EQ(dirName("agent"), ".");
}

class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/zelk-files-XXXXXX";
    dir_ = mkdtemp(tmpl);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string dir_;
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

}  // namespace
}  // namespace platform
