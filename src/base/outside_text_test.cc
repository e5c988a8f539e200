#include "base/outside_text.h"

#include <gtest/gtest.h>

namespace base {
namespace {

struct QuoteCase {
  const char* name;
  std::string in;
  std::string want;
};

TEST(QuoteOutside, EscapesControlsAndKeepsOrdinaryText) {
  const QuoteCase cases[] = {
      {"ordinary text unchanged", "response not 200, message is {\"code\":1}",
       "response not 200, message is {\"code\":1}"},
      {"backslashes and quotes unchanged", R"(update and recovery errors: "a\"b" "")",
       R"(update and recovery errors: "a\"b" "")"},
      {"UTF-8 unchanged", "解析输出时出错: é ✓ 😀", "解析输出时出错: é ✓ 😀"},
      {"forged log entry stays on one line",
       "bad\n2030/01/01 00:00:00 Heartbeat reported successfully!",
       "bad\\n2030/01/01 00:00:00 Heartbeat reported successfully!"},
      {"CR and tab", "a\r\tb", "a\\r\\tb"},
      {"terminal escape", "\x1b]0;owned\x07\x1b[2J", "\\x1b]0;owned\\x07\\x1b[2J"},
      {"NUL and DEL", std::string("a\0b\x7f", 4), "a\\x00b\\x7f"},
      {"C1 control as code point",
       "x\xc2\x9b"
       "31m\xc2\x85y",
       "x\\u009b31m\\u0085y"},
      {"first printable above C1 kept", "\xc2\xa0", "\xc2\xa0"},
      {"8-bit CSI alone is not UTF-8",
       "\x9b"
       "2J",
       "\\x9b2J"},
      {"overlong and surrogate bytes", "\xc0\x8a|\xed\xa0\x80", "\\xc0\\x8a|\\xed\\xa0\\x80"},
      {"sequence cut short at the end", "ok\xe2\x9c", "ok\\xe2\\x9c"},
      {"empty", "", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(quoteOutside(c.in), c.want) << c.name;
}

struct CutCase {
  const char* name;
  std::string in;
  size_t limit;
  std::string wantCut;    // cutOutside
  std::string wantQuote;  // quoteOutside
};

TEST(CutOutside, CutsAtCharacterBoundaryWithMarker) {
  const CutCase cases[] = {
      {"exactly at the limit", "abcd", 4, "abcd", "abcd"},
      {"one over", "abcde", 4, "abcd... [1 bytes cut]", "abcd... [1 bytes cut]"},
      {"never inside a character", "ab✓cd", 4, "ab... [5 bytes cut]", "ab... [5 bytes cut]"},
      {"four-byte character", "a😀b", 3, "a... [5 bytes cut]", "a... [5 bytes cut]"},
      {"the cut counts input bytes, escapes do not", "\n\n\n\n\n", 2, "\n\n... [3 bytes cut]",
       "\\n\\n... [3 bytes cut]"},
      {"continuation bytes only: cut where asked", "\x80\x80\x80\x80\x80\x80", 4,
       "\x80\x80\x80\x80... [2 bytes cut]", "\\x80\\x80\\x80\\x80... [2 bytes cut]"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cutOutside(c.in, c.limit), c.wantCut) << c.name;
    EXPECT_EQ(quoteOutside(c.in, c.limit), c.wantQuote) << c.name;
  }
}

TEST(CutOutside, DefaultLimitIsOneKiB) {
  const std::string body(32 << 20, 'x');
  EXPECT_EQ(cutOutside(body), std::string(1024, 'x') + "... [33553408 bytes cut]");
  EXPECT_EQ(quoteOutside(std::string(1024, 'y')), std::string(1024, 'y'));
}

}  // namespace
}  // namespace base
