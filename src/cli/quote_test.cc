#include "cli/quote.h"

#include <gtest/gtest.h>

namespace cli {
namespace {

TEST(Quoted, EscapesWhatIsNotPlainlyVisible) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"regster", "\"regster\""},
      {"", "\"\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"tab\there\nnl", "\"tab\\there\\nnl\""},
      {std::string("\x01\x7f", 2), "\"\\x01\\x7f\""},
      {"caf\xc3\xa9", "\"caf\xc3\xa9\""},  // é stays
      {"\xe2\x80\x8b", "\"\\u200b\""},     // zero-width space
      {"\xc2\x85", "\"\\u0085\""},         // C1 control
      {"\xff"
       "a",
       "\"\\xffa\""},                                // not UTF-8
      {"\xc0\xaf", "\"\\xc0\\xaf\""},                // overlong form
      {"\xed\xa0\x80", "\"\\xed\\xa0\\x80\""},       // surrogate
      {"\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},  // emoji stays
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(quoteEscapingInvisible(in), want) << in;
}

TEST(QuotedLetter, SingleQuotes) {
  EXPECT_EQ(quoteLetter('x'), "'x'");
  EXPECT_EQ(quoteLetter('\''), "'\\''");
  EXPECT_EQ(quoteLetter('"'), "'\"'");
  EXPECT_EQ(quoteLetter('\n'), "'\\n'");
  EXPECT_EQ(quoteLetter(0x1b), "'\\x1b'");
  EXPECT_EQ(quoteLetter(0xe9), "'\xc3\xa9'");
  EXPECT_EQ(quoteLetter(0x85), "'\\u0085'");
}

TEST(QuotedWords, BackQuotesWhenPossible) {
  EXPECT_EQ(quoteWords({"nosuch"}), "[`nosuch`]");
  EXPECT_EQ(quoteWords({"completion", "bsh"}), "[`completion` `bsh`]");
  EXPECT_EQ(quoteWords({}), "[]");
  EXPECT_EQ(quoteWords({""}), "[``]");
  EXPECT_EQ(quoteWords({"a\tb"}), "[`a\tb`]");
  EXPECT_EQ(quoteWords({"a`b", "c\nd", "\xff"}), "[\"a`b\" \"c\\nd\" \"\\xff\"]");
}

}  // namespace
}  // namespace cli
