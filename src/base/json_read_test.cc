/*
 * Tests the reading rules end to end: each case is parsed with parseJson and then either checked
 * as a value or read through findMember or an ObjectReader, comparing the exact error text. Where
 * the text ends in nlohmann-json's own detail, only the agent's prefix is compared. The
 * deep-nesting case copies values through ObjectReader::any and checks the copy by encoding both
 * sides with encodeJsonValue, so it also depends on the writer.
 */
#include "base/json_read.h"

#include <gtest/gtest.h>

#include "base/json_writer.h"

namespace base {
namespace {

TEST(ParseJsonTest, ErrorsAreClearAndNeverThrow) {
  struct Case {
    std::string in;
    std::string wantPrefix;
  };
  // Byte positions count from 1: in {"a":1,} the offending "}" is the eighth byte, and in "[1] x"
  // the "x" is the fifth.
  const Case cases[] = {
      {"", "json: unexpected end of input"},
      {" \n\t", "json: unexpected end of input"},
      {R"({"code":0,"msg")", "json: unexpected end of input"},
      {R"({"a":1,})", "json: syntax error at byte 8: "},
      {"[1] x", "json: syntax error at byte 5: "},
      {"nul", "json: syntax error at byte "},
      {"[1e400]", "json: number overflow"},
      {"{\"a\":\"\x01\"}", "json: syntax error at byte "},
      {"\xff{}", "json: syntax error at byte "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    auto got = parseJson(c.in);
    ASSERT_FALSE(got.has_value());
    // Only the prefix is fixed; whatever follows it is the library's message and may differ.
    EXPECT_EQ(got.error().text().substr(0, c.wantPrefix.size()), c.wantPrefix)
        << got.error().text();
  }
}

TEST(ParseJsonTest, InvalidUtf8InsideTextReadsAsReplacement) {
  // The literal is split so that the hex escape \xff does not swallow the following "b". The lone
  // 0xFF becomes one U+FFFD, and the cut three-byte form E2 82 becomes two, one per byte.
  auto got = parseJson(
      "{\"s\":\"a\xff"
      "b\xE2\x82\"}");
  ASSERT_TRUE(got.has_value()) << got.error().text();
  EXPECT_EQ((*got)["s"],
            "a\xEF\xBF\xBD"
            "b\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(ParseJsonTest, NestingIsBoundedLikeOtherReaders) {
  auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  // Exactly kMaxJsonDepth levels must parse, and one more must fail, so the bound is inclusive.
  EXPECT_TRUE(parseJson(nested(kMaxJsonDepth)).has_value());
  auto deep = parseJson(nested(kMaxJsonDepth + 1));
  ASSERT_FALSE(deep.has_value());
  EXPECT_EQ(deep.error().text(), "json: exceeded max depth");
}

// Found by fuzzing: a manager answer whose data was nested kMaxJsonDepth
// levels deep ran the loop thread out of stack when the envelope copied it.
// Copies keep their own stack, so neither that answer nor a value far deeper
// than any reader lets through can exhaust the call stack.
TEST(ObjectReaderTest, AnyCopiesDeepValuesWithoutRecursion) {
  // One level less, because the enclosing object adds the last level and brings the total to
  // kMaxJsonDepth, the deepest text parseJson accepts.
  const int depth = kMaxJsonDepth - 1;
  auto v = parseJson(R"({"data":)" + std::string(depth, '[') + std::string(depth, ']') + "}");
  ASSERT_TRUE(v.has_value()) << v.error().text();
  nlohmann::json data;
  ASSERT_TRUE(ObjectReader(*v, "R").any("data", data).status());
  int levels = 0;
  // This walks the first elements down to the innermost empty array, which is counted before the
  // break, so depth nested arrays give levels == depth.
  for (const nlohmann::json* at = &data; at->is_array(); at = &(*at)[0]) {
    ++levels;
    if (at->empty()) break;
  }
  EXPECT_EQ(levels, depth);

  nlohmann::json deep;
  nlohmann::json* at = &deep;
  // The value is built directly because 200000 levels is far past what parseJson accepts. Arrays
  // keep their nested slot between two siblings, and objects keep theirs ("k") between "a" and
  // "z". The last iteration (odd) leaves a null in "k".
  for (int i = 0; i < 200000; ++i) {
    if (i % 2 == 0) {
      *at = nlohmann::json::array({1, nullptr, "x"});
      at = &(*at)[1];
    } else {
      *at = nlohmann::json{{"a", 2.5}, {"k", nullptr}, {"z", true}};
      at = &(*at)["k"];
    }
  }
  nlohmann::json holder = nlohmann::json::object();
  holder["data"] = std::move(deep);
  nlohmann::json copy;
  ASSERT_TRUE(ObjectReader(holder, "R").any("data", copy).status());
  // Compared through the writer, which walks without recursion as well.
  auto want = encodeJsonValue(holder["data"]);
  auto got = encodeJsonValue(copy);
  ASSERT_TRUE(want.has_value() && got.has_value());
  // The texts are very long, so on failure only their lengths are printed.
  EXPECT_TRUE(*got == *want) << "lengths " << got->size() << " and " << want->size();
}

TEST(FindMemberTest, ExactMatchWinsThenAnyCase) {
  // "ID" comes before "id" in byte order (0x49 < 0x69), yet the exact key must still win. "SCORE"
  // matches "Score" only by ignoring case.
  const auto v = nlohmann::json::parse(R"({"ID":"upper","id":"exact","Score":1,"other":2})");
  ASSERT_NE(findMember(v, "id"), nullptr);
  EXPECT_EQ(*findMember(v, "id"), "exact");
  ASSERT_NE(findMember(v, "SCORE"), nullptr);
  EXPECT_EQ(*findMember(v, "SCORE"), 1);
  EXPECT_EQ(findMember(v, "missing"), nullptr);
  EXPECT_EQ(findMember(nlohmann::json::array(), "id"), nullptr);
}

TEST(ObjectReaderTest, IntegerMembers) {
  struct Case {
    std::string literal;
    bool ok;
    int64_t want;
    std::string error;
  };
  // 9223372036854775808 is one past the int64 maximum. The error shows each number in its shortest
  // float form, so 1e21 appears as 1e+21, and 1.0 appears as 1 while still being rejected as a
  // non-integer literal.
  const Case cases[] = {
      {"5", true, 5, ""},
      {"-5", true, -5, ""},
      {"-0", true, 0, ""},
      {"null", true, 77, ""},  // left as it was
      {"9223372036854775807", true, 9223372036854775807, ""},
      {"-9223372036854775808", true, -9223372036854775807 - 1, ""},
      {"9223372036854775808", false, 0,
       "json: cannot read number 9223372036854775808 into integer member score"},
      {"1.5", false, 0, "json: cannot read number 1.5 into integer member score"},
      {"1e21", false, 0, "json: cannot read number 1e+21 into integer member score"},
      {"1.0", false, 0, "json: cannot read number 1 into integer member score"},
      {"\"5\"", false, 0, "json: cannot read text into integer member score"},
      {"true", false, 0, "json: cannot read bool into integer member score"},
      {"[]", false, 0, "json: cannot read array into integer member score"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.literal);
    auto v = parseJson(R"({"score":)" + c.literal + "}");
    ASSERT_TRUE(v.has_value());
    // It starts at 77 so that the null case can show the target is left untouched.
    int64_t got = 77;
    auto s = ObjectReader(*v, "Task").int64("score", got).status();
    if (c.ok) {
      ASSERT_TRUE(s.has_value()) << s.error().text();
      EXPECT_EQ(got, c.want);
    } else {
      ASSERT_FALSE(s.has_value());
      EXPECT_EQ(s.error().text(), c.error);
    }
  }
}

TEST(ObjectReaderTest, TextTimeAndRecordShape) {
  // "Msg" is read under the key "msg" without regard to case, "unknown" is ignored, and "data" is
  // absent.
  auto v = parseJson(R"({"Msg":"hi","when":"2024-05-01T12:00:00.12+08:00","unknown":{"x":1}})");
  ASSERT_TRUE(v.has_value());
  std::string msg;
  Time when;
  nlohmann::json missing = 1;
  ASSERT_TRUE(
      ObjectReader(*v, "R").text("msg", msg).time("when", when).any("data", missing).status());
  EXPECT_EQ(msg, "hi");
  // The fraction and the +08:00 offset survive the read, so formatting gives back the same text.
  EXPECT_EQ(formatRFC3339Nano(when), "2024-05-01T12:00:00.12+08:00");
  EXPECT_EQ(missing, 1);  // missing member: untouched

  struct Bad {
    std::string json;
    std::string error;
  };
  const Bad bad[] = {
      {R"({"msg":5})", "json: cannot read number 5 into text member msg"},
      {R"({"when":5})", "json: cannot read number 5 into time member when"},
      {R"({"when":"yesterday"})", "json: cannot read text \"yesterday\" into time member when: "},
      {R"([])", "json: cannot read array into record R"},
      {R"("x")", "json: cannot read text into record R"},
      // The first error is kept, later members are still read.
      {R"({"msg":1,"when":2})", "json: cannot read number 1 into text member msg"},
  };
  for (const auto& b : bad) {
    SCOPED_TRACE(b.json);
    auto p = parseJson(b.json);
    ASSERT_TRUE(p.has_value());
    std::string m;
    Time t;
    auto s = ObjectReader(*p, "R").text("msg", m).time("when", t).status();
    ASSERT_FALSE(s.has_value());
    EXPECT_EQ(s.error().text().substr(0, b.error.size()), b.error) << s.error().text();
  }

  // null reads as an empty record.
  auto null = parseJson("null");
  ASSERT_TRUE(null.has_value());
  std::string m = "kept";
  EXPECT_TRUE(ObjectReader(*null, "R").text("msg", m).status());
  EXPECT_EQ(m, "kept");
}

}  // namespace
}  // namespace base
