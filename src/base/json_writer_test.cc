/*
 * Pins the writer's byte-exact rules: escaping through jsonString, the shortest float texts of
 * formatJsonNumber, comma and colon placement by JsonWriter, and encodeJsonValue's key order,
 * float numbers and deep nesting. Every case compares whole strings, since these bytes are what
 * the manager signs over.
 */
#include "base/json_writer.h"

#include <cmath>
#include <limits>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace base {
namespace {

TEST(JsonStringTest, EscapesExactlyAsTheWireNeeds) {
  struct Case {
    std::string in;
    std::string want;
  };
  const Case cases[] = {
      {"", R"("")"},
      {"plain / slash", R"("plain / slash")"},
      {"a<b>&c", R"("a\u003cb\u003e\u0026c")"},
      {"q\"b\\", R"("q\"b\\")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {std::string("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"\x7f", "\"\x7f\""},  // DEL stays
      {"caf\xC3\xA9 \xE6\x97\xA5 \xF0\x9F\x98\x80",
       "\"caf\xC3\xA9 \xE6\x97\xA5 \xF0\x9F\x98\x80\""},
      {"a\xE2\x80\xA8"
       "b\xE2\x80\xA9",
       R"("a\u2028b\u2029")"},
      {"\xEF\xBF\xBD", "\"\xEF\xBF\xBD\""},  // a real U+FFFD is kept
      {"\xff", R"("\ufffd")"},
      {"a\xC3", R"("a\ufffd")"},                              // cut two-byte form
      {"\xE2\x82x", R"("\ufffd\ufffdx")"},                    // cut three-byte form
      {"\xC0\xAF", R"("\ufffd\ufffd")"},                      // overlong "/"
      {"\xED\xA0\x80", R"("\ufffd\ufffd\ufffd")"},            // surrogate D800
      {"\xF4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},  // past U+10FFFF
      {"\x80z", R"("\ufffdz")"},                              // stray continuation
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(jsonString(c.in), c.want);
  }
}

TEST(JsonNumberTest, ShortestFloatText) {
  struct Case {
    double in;
    std::string want;
  };
  // 1e20 stays plain and zero-padded because it is under 1e21. 0.000001 is exactly 1e-6 and stays
  // plain. 2^53+1 has no float, so its nearest float 2^53 is written. 2^60 has the shortest digits
  // 1152921504606847 with exponent 18, giving 19 integer digits, so three zeros are padded.
  const Case cases[] = {
      {0, "0"},
      {-0.0, "-0"},
      {5, "5"},
      {-42, "-42"},
      {1.5, "1.5"},
      {0.1, "0.1"},
      {123456789.125, "123456789.125"},
      {1e20, "100000000000000000000"},
      {1e21, "1e+21"},
      {1e300, "1e+300"},
      {0.000001, "0.000001"},
      {1e-7, "1e-7"},
      {1.5e-7, "1.5e-7"},
      {1e-100, "1e-100"},
      {9007199254740993.0, "9007199254740992"},        // the nearest float
      {1152921504606846976.0, "1152921504606847000"},  // 2^60: shortest digits, zero-padded
      {-0.00123, "-0.00123"},
      {100, "100"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    auto got = formatJsonNumber(c.in);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, c.want);
  }
  EXPECT_EQ(formatJsonNumber(std::nan("")).error().text(), "json: unsupported value: NaN");
  EXPECT_FALSE(formatJsonNumber(std::numeric_limits<double>::infinity()).has_value());
}

TEST(JsonWriterTest, CompactRecordInDeclaredOrder) {
  Time t;  // zero time
  // With an offset of eight hours the wall time reads 12:00, and the nanos are written as .12 with
  // the trailing zeros dropped.
  Time noon;
  noon.unixSeconds = 1714536000;  // 2024-05-01T04:00:00Z
  noon.nanos = 120000000;
  noon.offsetSeconds = 8 * 3600;
  JsonWriter w;
  w.beginObject()
      .key("z")
      .string("<&>")
      .key("a")
      .integer(-9223372036854775807 - 1)
      .key("zero")
      .time(t)
      .key("noon")
      .time(noon)
      .key("list")
      .beginArray()
      .integer(1)
      .null()
      .boolean(true)
      .beginObject()
      .endObject()
      .beginArray()
      .endArray()
      .endArray()
      .key("raw")
      .raw(R"({"x":1})")
      .key("empty")
      .string("")
      .endObject();
  // The zero Time is written as year 1 in UTC, int64's minimum comes out in full, empty containers
  // are written as {} and [], and raw text is inserted unchanged.
  EXPECT_EQ(w.text(), R"({"z":"\u003c\u0026\u003e","a":-9223372036854775808,)"
                      R"("zero":"0001-01-01T00:00:00Z","noon":"2024-05-01T12:00:00.12+08:00",)"
                      R"("list":[1,null,true,{},[]],"raw":{"x":1},"empty":""})");
}

TEST(EncodeJsonValueTest, SortsKeysAndWritesNumbersAsFloats) {
  // "E" (0x45) sorts before "a" (0x61). 18446744073709551615 rounds to the float 2^64, whose
  // shortest digits 1.8446744073709552e19 are padded to 18446744073709552000. The parsed U+2028 is
  // written back as an escape.
  nlohmann::json v = nlohmann::json::parse(
      R"({"b":1,"a":[1,2.5,"x<",{"k":-0.0}],"c":null,"d":true,"E":9007199254740993,)"
      R"("f":18446744073709551615,"g":1e21,"h":"\u2028"})");
  auto got = encodeJsonValue(v);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, R"({"E":9007199254740992,"a":[1,2.5,"x\u003c",{"k":-0}],"b":1,"c":null,"d":true,)"
                  R"("f":18446744073709552000,"g":1e+21,"h":"\u2028"})");

  // NaN cannot come out of the parser, so it is placed in the value directly.
  nlohmann::json bad = {{"n", std::nan("")}};
  EXPECT_EQ(encodeJsonValue(bad).error().text(), "json: unsupported value: NaN");
}

// Found by fuzzing: a manager answer nested kMaxJsonDepth levels deep ran the
// loop thread out of stack when its task was written back out. The writer
// keeps its own stack, so no depth can exhaust the call stack; this value is
// far deeper than any reader lets through, alternating arrays and objects
// with siblings before and after the nested member.
TEST(EncodeJsonValueTest, DeepNestingNeedsNoCallStack) {
  constexpr int kDepth = 200000;
  nlohmann::json root;
  nlohmann::json* at = &root;
  std::string want;
  std::vector<std::string_view> closing;
  // The expected text is built alongside the value: each array opens with "[" and, since null is
  // its first element, must close with ",1]" after the nested part; each object writes "a" before
  // "k", so it closes with just "}".
  for (int i = 0; i < kDepth; ++i) {
    if (i % 2 == 0) {
      *at = nlohmann::json::array({nullptr, 1});
      at = &(*at)[0];
      want += "[";
      closing.push_back(",1]");
    } else {
      *at = nlohmann::json{{"a", "x"}, {"k", nullptr}};
      at = &(*at)["k"];
      want += R"({"a":"x","k":)";
      closing.push_back("}");
    }
  }
  *at = nlohmann::json::object();
  want += "{}";
  // The closings are appended innermost first.
  for (auto it = closing.rbegin(); it != closing.rend(); ++it) want += *it;

  auto got = encodeJsonValue(root);
  ASSERT_TRUE(got.has_value());
  EXPECT_TRUE(*got == want) << "lengths " << got->size() << " and " << want.size();
  // Empty containers at the start, in the middle and nested check that a comma comes only between
  // elements and that each container closes immediately when empty.
  EXPECT_EQ(*encodeJsonValue(nlohmann::json::parse("[[],{},[{}],{\"a\":[]}]")),
            R"([[],{},[{}],{"a":[]}])");
}

}  // namespace
}  // namespace base
