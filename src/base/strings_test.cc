#include "base/strings.h"

#include <gtest/gtest.h>

namespace base {
namespace {

TEST(AsciiEqualFold, OnlyAsciiLettersFold) {
  const struct {
    std::string_view a, b;
    bool want;
  } cases[] = {
      {"", "", true},
      {"Content-Type", "content-type", true},
      {"ACCEPT", "accept", true},
      {"accept", "accepts", false},
      {"accept", "", false},
      // Bytes 0x20 apart that are not letters stay apart.
      {"[", "{", false},
      {"@", "`", false},
      {"^", "~", false},
      // So do bytes past ASCII (Latin-1 upper and lower a-umlaut).
      {"\xC4", "\xE4", false},
      {"x\xC4y", "X\xC4Y", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(asciiEqualFold(c.a, c.b), c.want) << c.a << " / " << c.b;
    EXPECT_EQ(asciiEqualFold(c.b, c.a), c.want) << c.b << " / " << c.a;
  }
}

}  // namespace
}  // namespace base
