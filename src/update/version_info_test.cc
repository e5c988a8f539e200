#include "update/version_info.h"

#include <gtest/gtest.h>

#include "crypto/digest.h"

namespace update {
namespace {

const std::string kDigest(32, '\x7a');
const std::string kDigestB64 = crypto::base64Encode(kDigest);

TEST(DecodeVersionInfo, ReadsTheFirstValue) {
  const struct {
    std::string body;
    std::string version;
    std::string sha;
  } cases[] = {
      {R"({"Version":"2.0","Sha256":")" + kDigestB64 + R"("})", "2.0", kDigest},
      {R"({"version":"2.0","sha256":")" + kDigestB64 + R"("})", "2.0", kDigest},
      {R"({"VERSION":"3.0","SHA256":")" + kDigestB64 + R"("})", "3.0", kDigest},
      {R"({"Version":"2.0","Sha256":")" + kDigestB64 + R"("} trailing garbage {)", "2.0", kDigest},
      {R"( {"Version":"2.0","Other":[1,2],"Sha256":")" + kDigestB64 + R"("})", "2.0", kDigest},
      // The exact spelling wins over another letter case.
      {R"({"version":"x","Version":"2.0"})", "2.0", ""},
      {R"({"Version":"2.0","version":"x"})", "2.0", ""},
  };
  for (const auto& c : cases) {
    VersionInfo info;
    ASSERT_TRUE(decodeVersionInfo(c.body, info)) << c.body;
    EXPECT_EQ(info.Version, c.version) << c.body;
    EXPECT_EQ(info.Sha256, c.sha) << c.body;
  }
}

TEST(DecodeVersionInfo, MissingKeysKeepThePreviousValues) {
  VersionInfo info{"1.5", kDigest};
  ASSERT_TRUE(decodeVersionInfo(R"({"Version":"2.0"})", info));
  EXPECT_EQ(info.Version, "2.0");
  EXPECT_EQ(info.Sha256, kDigest);
  ASSERT_TRUE(decodeVersionInfo(R"({"Sha256":null,"Version":null})", info));
  EXPECT_EQ(info.Version, "2.0");
  EXPECT_EQ(info.Sha256, kDigest);
  ASSERT_TRUE(decodeVersionInfo("null", info));
  EXPECT_EQ(info.Version, "2.0");
}

TEST(DecodeVersionInfo, Errors) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "json: unexpected end of input"},
      {"<html>", "json: syntax error at byte 1"},
      {R"({"Version":"2.0")", "json: unexpected end of input"},
      {R"(["2.0"])", "json: cannot read array into record VersionInfo"},
      {R"({"Version":2})", "json: cannot read number 2 into text member Version"},
      {R"({"Sha256":5})", "json: cannot read number 5 into bytes member Sha256"},
      {R"({"Sha256":"not base64!"})", "illegal base64 data at input byte"},
  };
  for (const auto& [body, prefix] : cases) {
    VersionInfo info;
    auto st = decodeVersionInfo(body, info);
    ASSERT_FALSE(st) << body;
    EXPECT_EQ(st.error().text().rfind(prefix, 0), 0u) << body << " -> " << st.error().text();
  }
}

}  // namespace
}  // namespace update
