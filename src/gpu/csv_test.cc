/*
 * Table tests for readCsv. One table pairs inputs with the records they must give; the other pairs
 * inputs with the exact error text they must produce.
 */
#include "gpu/csv.h"

#include <gtest/gtest.h>

namespace gpu {
namespace {

using Records = std::vector<CsvRecord>;

TEST(ReadCsv, Records) {
  struct Case {
    const char* name;
    const char* text;
    Records want;
  } cases[] = {
      {"blanks kept",
       "0, GPU-1, NVIDIA A10, 23, 22\n",
       {{"0", " GPU-1", " NVIDIA A10", " 23", " 22"}}},
      {"no final newline", "a,b\nc,d", {{"a", "b"}, {"c", "d"}}},
      {"crlf", "a,b\r\nc,d\r\n", {{"a", "b"}, {"c", "d"}}},
      {"empty lines skipped", "\n\na,b\n\r\n\nc,d\n\n", {{"a", "b"}, {"c", "d"}}},
      {"empty text", "", {}},
      {"empty fields", ",a,\n,,\n", {{"", "a", ""}, {"", "", ""}}},
      {"quoted", "\"a,b\",\"say \"\"hi\"\"\",c\n", {{"a,b", "say \"hi\"", "c"}}},
      {"quoted over lines", "\"a\nb\",c\nd,e\n", {{"a\nb", "c"}, {"d", "e"}}},
      {"quoted at end", "a,\"b\"\n", {{"a", "b"}}},
      {"blank then quote is not quoted", "a,b c\n", {{"a", "b c"}}},
  };
  for (const auto& c : cases) {
    // Labels any failure with the case name, so the bad entry can be found inside the loop.
    SCOPED_TRACE(c.name);
    auto r = readCsv(c.text);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(*r, c.want);
  }
}

TEST(ReadCsv, Errors) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"a,b\nc\n", "record on line 2: wrong number of fields"},
      {"a,b\n\nc,d,e\n", "record on line 3: wrong number of fields"},
      {"a,b\"c\n", "parse error on line 1, column 4: bare \" in non-quoted-field"},
      {"a, \"b\"\n", "parse error on line 1, column 4: bare \" in non-quoted-field"},
      {"\"a\"b,c\n", "parse error on line 1, column 4: extraneous or missing \" in quoted-field"},
      {"x\n\"abc\n", "parse error on line 2, column 5: extraneous or missing \" in quoted-field"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = readCsv(c.text);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), c.error);
  }
}

}  // namespace
}  // namespace gpu
