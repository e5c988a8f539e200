#include "platform/dumpable.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

// ctest runs every test in a process of its own, so the mark stays here.
TEST(Dumpable, DisableCoreDumpsMarksTheProcess) {
#if defined(__linux__)
  ASSERT_TRUE(disableCoreDumps());
  auto dumpable = isDumpable();
  ASSERT_TRUE(dumpable) << dumpable.error().text();
  EXPECT_FALSE(*dumpable);
#else
  GTEST_SKIP() << "no dumpable mark on this system";
#endif
}

}  // namespace
}  // namespace platform
