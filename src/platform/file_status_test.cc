#include "platform/file_status.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/files.h"

namespace platform {
namespace {

TEST(FileStatus, ModeOwnerAndKindFollowLinks) {
  testsupport::TempDir dir;
  const std::string file = dir.file("f");
  testsupport::writeAll(file, "x");
  ASSERT_EQ(::chmod(file.c_str(), 04750), 0);
  std::filesystem::create_symlink(file, dir.file("link"));

  auto st = fileStatus(dir.file("link"));
  ASSERT_TRUE(st) << st.error().text();
  EXPECT_FALSE(st->isDir);
  EXPECT_EQ(st->mode, 04750u);
  EXPECT_EQ(st->ownerId, static_cast<uint32_t>(::geteuid()));
  EXPECT_EQ(effectiveUserId(), static_cast<uint32_t>(::geteuid()));

  ASSERT_EQ(::chmod(dir.path().c_str(), 01777), 0);
  st = fileStatus(dir.path());
  ASSERT_TRUE(st);
  EXPECT_TRUE(st->isDir);
  EXPECT_EQ(st->mode, 01777u);

  auto missing = fileStatus(dir.file("none"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "stat " + dir.file("none") + ": no such file or directory");
  EXPECT_EQ(missing.error().kind(), base::ErrorKind::kNotFound);
}

}  // namespace
}  // namespace platform
