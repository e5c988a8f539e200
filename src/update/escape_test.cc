/*
 * Table tests of the two escapers that install.cc uses to build update URLs and to quote error
 * text. queryEscape keeps the unreserved characters shown, writes a space as + and other bytes as
 * upper-case %XX. quoteEscapingControls quotes the text and backslash-escapes quotes, backslashes
 * and control characters. It keeps valid UTF-8 as it is and writes invalid bytes as \x escapes.
 */
#include <gtest/gtest.h>

#include "update/quote.h"
#include "update/url_escape.h"

namespace update {
namespace {

TEST(QueryEscape, Table) {
  const std::pair<std::string, std::string> cases[] = {
      {"zelk-agent", "zelk-agent"},
      {"1.0", "1.0"},
      {"darwin-amd64", "darwin-amd64"},
      {"a_b~c", "a_b~c"},
      {"2.0 beta", "2.0+beta"},
      {"1+2", "1%2B2"},
      {"a/b?c&d=e#f%", "a%2Fb%3Fc%26d%3De%23f%25"},
      {"\xc3\xa9\x01\xff", "%C3%A9%01%FF"},
      {"", ""},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(queryEscape(in), want) << in;
}

TEST(QuoteText, Table) {
  const std::pair<std::string, std::string> cases[] = {
      {"", R"("")"},
      {"rename a b: no such file", R"("rename a b: no such file")"},
      {R"(say "hi" \ there)", R"("say \"hi\" \\ there")"},
      {"tab\there\nline\r\a\b\f\v", R"("tab\there\nline\r\a\b\f\v")"},
      {std::string("nul\0x", 5), R"("nul\x00x")"},
      {"\x7f", R"("\x7f")"},
      {"caf\xc3\xa9", "\"caf\xc3\xa9\""},
      {"bad \xff\xc3", R"("bad \xff\xc3")"},
      {"\xc2\x85", R"("\u0085")"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(quoteEscapingControls(in), want) << in;
}

}  // namespace
}  // namespace update
