/*
 * Pins the exact bytes the encoders produce and the exact error texts of the decoders and of
 * taskFromPullData. sampleTask exercises escaping of <, > and &, a fractional time with a non-UTC
 * offset, and a zero time. The decode tests cover key matching, null input, unknown members and
 * each kind of type mismatch. The push test checks the embedded task against encodeTask itself, so
 * the two stay byte-identical.
 */
#include "mgrclient/wire.h"

#include <cmath>

#include <gtest/gtest.h>

#include "mgrclient/mgr_client.h"

namespace mgrclient {
namespace {

// A time with a 0.12 s fraction and a +08:00 offset, so the encoded text must show both the
// trimmed fraction (.12) and the offset.
base::Time noonAtPlus8() {
  base::Time t;
  t.unixSeconds = 1714536000;  // 2024-05-01T04:00:00Z
  t.nanos = 120000000;
  t.offsetSeconds = 8 * 3600;
  return t;
}

Task sampleTask() {
  Task t;
  t.ID = "t-1";
  t.Executor = "MFIw";
  t.CreatedAt = noonAtPlus8();
  t.Content = "is 1<2 & 3>2?\n";
  t.Score = 1234;
  t.Status = 2;
  t.ErrMsg = "";
  return t;  // FinishedAt stays the zero time
}

TEST(WireTest, TaskTextIsExact) {
  EXPECT_EQ(encodeTask(sampleTask()),
            R"({"id":"t-1","executor":"MFIw","createdAt":"2024-05-01T12:00:00.12+08:00",)"
            R"("finishedAt":"0001-01-01T00:00:00Z","content":"is 1\u003c2 \u0026 3\u003e2?\n",)"
            R"("score":1234,"status":2,"errMsg":""})");
  // A default Task still writes every member: empty strings, zeros, and the zero time in its fixed
  // text for both times.
  EXPECT_EQ(
      encodeTask(Task{}),
      R"({"id":"","executor":"","createdAt":"0001-01-01T00:00:00Z",)"
      R"("finishedAt":"0001-01-01T00:00:00Z","content":"","score":0,"status":0,"errMsg":""})");
}

TEST(WireTest, RequestBodiesKeepKeyOrderAndEveryMember) {
  // Empty strings and a negative timestamp are still written, never dropped.
  EXPECT_EQ(encodeRequest(RegisterAgentRequest{"I", "", 1714536000, "S=="}),
            R"({"identity":"I","rewardAddress":"","timestamp":1714536000,"signature":"S=="})");
  EXPECT_EQ(encodeRequest(HeartbeatRequest{"I", -5, ""}),
            R"({"identity":"I","timestamp":-5,"signature":""})");
  EXPECT_EQ(encodeRequest(PullTaskRequest{"I", 7, "S"}),
            R"({"identity":"I","timestamp":7,"signature":"S"})");
  PushTaskResultRequest push{"I", 9, sampleTask(), "S"};
  // The "task" member is byte for byte the text the push signs.
  EXPECT_EQ(encodeRequest(push), R"({"identity":"I","timestamp":9,"task":)" +
                                     encodeTask(push.Task) + R"(,"signature":"S"})");
}

TEST(WireTest, DecodeResponse) {
  // Keys match without regard to case (CODE, requestId), and the unknown member extra is skipped,
  // while data keeps its raw object.
  auto ok = decodeResponse(R"({"CODE":7,"msg":"m","requestId":"r","data":{"task":{}},"extra":1})");
  ASSERT_TRUE(ok.has_value()) << ok.error().text();
  EXPECT_EQ(ok->Code, 7);
  EXPECT_EQ(ok->Msg, "m");
  EXPECT_EQ(ok->RequestID, "r");
  EXPECT_TRUE(ok->Data.is_object());

  // A JSON null body decodes to a default Response rather than failing.
  auto null = decodeResponse("null");
  ASSERT_TRUE(null.has_value());
  EXPECT_TRUE(null->Data.is_null());

  struct Bad {
    std::string body;
    std::string error;
  };
  // Empty input, wrong member types, a fraction for an integer, a non-object top level and
  // truncated JSON each fail with the reader's exact text.
  const Bad bad[] = {
      {"", "json: unexpected end of input"},
      {R"({"code":"0"})", "json: cannot read text into integer member code"},
      {R"({"msg":false})", "json: cannot read bool into text member msg"},
      {R"({"code":1.5})", "json: cannot read number 1.5 into integer member code"},
      {"[]", "json: cannot read array into record Response"},
      {R"({"code":0)", "json: unexpected end of input"},
  };
  for (const auto& b : bad) {
    SCOPED_TRACE(b.body);
    auto got = decodeResponse(b.body);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().text(), b.error);
  }
}

// The error prefixes show the steps. First, data must be an object. Second, it must hold an exact
// "task" key. Third, the member is read with the reader's rules. 1e21 and 100000000000000000000
// lie outside int64, so they fail instead of wrapping.
TEST(PullDataTest, TaskFromEnvelopeData) {
  struct Case {
    std::string data;
    std::string error;  // empty: success
  };
  const Case bad[] = {
      {"null", "process pull task response error"},
      {"[1]", "process pull task response error"},
      {R"("task")", "process pull task response error"},
      {"7", "process pull task response error"},
      {"{}", "response content not contain task"},
      {R"({"Task":{}})", "response content not contain task"},  // the data map is exact
      {R"({"task":{"score":1.5}})",
       "unmarshal response task error: json: cannot read number 1.5 into integer member score"},
      {R"({"task":{"score":1e21}})",
       "unmarshal response task error: json: cannot read number 1e+21 into integer member score"},
      {R"({"task":{"status":100000000000000000000}})",
       "unmarshal response task error: json: cannot read number 100000000000000000000 into "
       "integer member status"},
      {R"({"task":{"id":5}})",
       "unmarshal response task error: json: cannot read number 5 into text member id"},
      {R"({"task":"x"})", "unmarshal response task error: json: cannot read text into record Task"},
      {R"({"task":[]})", "unmarshal response task error: json: cannot read array into record Task"},
      {R"({"task":{"createdAt":"2024-05-01"}})",
       "unmarshal response task error: json: cannot read text \"2024-05-01\" into time member "
       "createdAt: "},
  };
  for (const auto& c : bad) {
    SCOPED_TRACE(c.data);
    auto got = taskFromPullData(nlohmann::json::parse(c.data));
    ASSERT_FALSE(got.has_value());
    // Only a prefix is compared because the time failure appends its own cause after "createdAt:
    // ".
    EXPECT_EQ(got.error().text().substr(0, c.error.size()), c.error) << got.error().text();
  }

  // A NaN can sit in a parsed json value but cannot be written as JSON text. So this case shows
  // that the task member is serialized before it is read, and that the failure is reported at that
  // step.
  nlohmann::json notFinite = {{"task", {{"score", std::nan("")}}}};
  auto marshal = taskFromPullData(notFinite);
  ASSERT_FALSE(marshal.has_value());
  EXPECT_EQ(marshal.error().text(), "marshal responase task error: json: unsupported value: NaN");
}

TEST(PullDataTest, TaskReadWithReaderRules) {
  // A null task is accepted and yields the default Task.
  auto nullTask = taskFromPullData(nlohmann::json::parse(R"({"task":null})"));
  ASSERT_TRUE(nullTask.has_value());
  EXPECT_EQ(*nullTask, Task{});

  // Capitalised keys, a null errMsg and unknown members are all accepted. The score exceeds 2^53
  // to show the precision loss on the way through.
  auto got = taskFromPullData(nlohmann::json::parse(
      R"({"task":{"ID":"abc","Executor":"e","createdAt":"2024-05-01T02:00:00Z",)"
      R"("finishedAt":"2024-05-01T12:00:00.5+08:00","content":"<p>","score":9007199254740993,)"
      R"("status":-1,"errMsg":null,"result":"ignored","unknown":[1,2]}})"));
  ASSERT_TRUE(got.has_value()) << got.error().text();
  EXPECT_EQ(got->ID, "abc");
  EXPECT_EQ(got->Executor, "e");
  EXPECT_EQ(base::formatRFC3339Nano(got->CreatedAt), "2024-05-01T02:00:00Z");
  EXPECT_EQ(base::formatRFC3339Nano(got->FinishedAt), "2024-05-01T12:00:00.5+08:00");
  EXPECT_EQ(got->Content, "<p>");
  EXPECT_EQ(got->Score, 9007199254740992);  // 2^53 + 1 passes through a 64-bit float
  EXPECT_EQ(got->Status, -1);
  EXPECT_EQ(got->ErrMsg, "");
  // A received UTC time goes back out with "Z", the offset is kept.
  EXPECT_NE(encodeTask(*got).find(R"("createdAt":"2024-05-01T02:00:00Z")"), std::string::npos);
}

}  // namespace
}  // namespace mgrclient
