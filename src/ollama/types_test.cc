#include "ollama/types.h"

#include <gtest/gtest.h>

namespace ollama {
namespace {

TEST(OllamaEncode, GenerateBodyHasExactlySevenMembersInOrder) {
  EXPECT_EQ(encodeGenerateRequest("phi3:latest", "Why is the sky blue?"),
            R"({"model":"phi3:latest","prompt":"Why is the sky blue?","system":"","template":"",)"
            R"("stream":false,"format":"","options":null})");
}

TEST(OllamaEncode, PromptIsEscapedIntoValidJson) {
  // Quotes, back-slashes, control characters, non-ASCII and a stray byte.
  const std::string body = encodeGenerateRequest("m", "a\"b\\c\nd\te\x01 \xC3\xA9 \xFF");
  EXPECT_EQ(body,
            R"({"model":"m","prompt":"a\"b\\c\nd\te\u0001 )"
            "\xC3\xA9"
            R"( \ufffd","system":"","template":"","stream":false,"format":"","options":null})");
}

TEST(OllamaEncode, PullBody) {
  EXPECT_EQ(encodePullRequest("phi3:latest"),
            R"({"model":"phi3:latest","username":"","password":"","name":""})");
}

TEST(OllamaDecode, GenerateReplyReadsTextCountsAndDurations) {
  auto r = decodeGenerateResponse(
      R"({"model":"phi3:latest","created_at":"2024-05-01T02:00:00.5Z","response":"Hi","done":true,)"
      R"("context":[1,2],"total_duration":7,"load_duration":1,"prompt_eval_count":26,)"
      R"("prompt_eval_duration":130000000,"eval_count":300,"eval_duration":6000000000,"extra":{}})");
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->response, "Hi");
  EXPECT_TRUE(r->done);
  EXPECT_EQ(r->context, (std::vector<int64_t>{1, 2}));
  EXPECT_EQ(r->promptEvalCount, 26);
  EXPECT_EQ(r->promptEvalDuration, 130000000);
  EXPECT_EQ(r->evalCount, 300);
  EXPECT_EQ(r->evalDuration, 6000000000);
}

TEST(OllamaDecode, GenerateErrorObjectDecodesAsEmptyReplyWithItsError) {
  // Decoding keeps the message; Client::Generate turns it into a failure.
  auto r = decodeGenerateResponse(R"({"error":"model 'phi3:latest' not found"})");
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->error, "model 'phi3:latest' not found");
  EXPECT_EQ(r->response, "");
  EXPECT_EQ(r->promptEvalCount + r->evalCount + r->promptEvalDuration + r->evalDuration, 0);
}

TEST(OllamaDecode, BadRepliesFail) {
  const char* bad[] = {
      "",
      "not json",
      R"({"response":"x"} trailing)",
      "[1]",
      R"({"response":5})",
      R"({"eval_count":1.5})",
      R"({"eval_count":"3"})",
      R"({"eval_count":9223372036854775808})",
      R"({"done":"yes"})",
      R"({"context":[1,"a"]})",
      R"({"created_at":"yesterday"})",
  };
  for (const char* body : bad) {
    SCOPED_TRACE(body);
    EXPECT_FALSE(decodeGenerateResponse(body));
  }
  EXPECT_TRUE(decodeGenerateResponse("null"));
}

TEST(OllamaDecode, ListReply) {
  auto r = decodeListResponse(
      R"({"models":[{"name":"phi3:latest","model":"phi3:latest","modified_at":"2024-05-01T10:00:00+08:00",)"
      R"("size":2176178913,"digest":"abc","details":{"format":"gguf","families":["phi3"]}},{"name":"llama3:8b"}]})");
  ASSERT_TRUE(r) << r.error().text();
  ASSERT_EQ(r->models.size(), 2u);
  EXPECT_EQ(r->models[0].name, "phi3:latest");
  EXPECT_EQ(r->models[0].size, 2176178913);
  EXPECT_EQ(r->models[0].details.families, std::vector<std::string>{"phi3"});
  EXPECT_EQ(r->models[1].name, "llama3:8b");

  EXPECT_FALSE(decodeListResponse(R"({"models":{}})"));
  EXPECT_FALSE(decodeListResponse(R"({"models":[{"size":"big"}]})"));
  EXPECT_FALSE(decodeListResponse(R"({"models":[{"details":{"families":"phi3"}}]})"));
  EXPECT_FALSE(decodeListResponse(R"({"models":[{"modified_at":"2024-05-01"}]})"));
}

TEST(OllamaDecode, ErrorMember) {
  EXPECT_EQ(decodeErrorMember(R"({"error":"boom"})").value(), "boom");
  EXPECT_EQ(decodeErrorMember(R"({"status":"x"})").value(), "");
  EXPECT_EQ(decodeErrorMember("null").value(), "");
  EXPECT_FALSE(decodeErrorMember(R"({"error":42})"));
  EXPECT_FALSE(decodeErrorMember("[]"));
  EXPECT_FALSE(decodeErrorMember(""));
}

}  // namespace
}  // namespace ollama
