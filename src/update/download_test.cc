// Update downloads against servers that go silent or trickle: each download
// ends, the run fails with the client's reason, and nothing is swapped in.
#include "update/download.h"

#include <gtest/gtest.h>

#include "tests/support/misbehaving_server.h"
#include "update/update_fixture.h"

namespace update {
namespace {

using testsupport::RawAnswer;

// Headers of a long body, then silence with the connection held open. (A
// first burst of body bytes would only delay the end by libcurl's five
// seconds of speed averaging.)
RawAnswer stallsMidBody(const std::string& contentType) {
  RawAnswer a;
  a.head = "HTTP/1.1 200 OK\r\nContent-Type: " + contentType +
           "\r\nContent-Length: 100000\r\n\r\n";
  a.end = RawAnswer::End::kHold;
  return a;
}

class StalledServer : public testkit::UpdateFixture {
 protected:
  void SetUp() override {
    UpdateFixture::SetUp();
    base_ = server_.url() + "/u/";
    u.ApiURL = u.BinURL = u.DiffURL = base_;
    u.Requester = {};
    u.seams.downloadStall = std::chrono::seconds(1);
  }
  std::string record() const {
    return R"({"Version":"2.0","Sha256":")" + crypto::base64Encode(testkit::digestOf(newBinary)) +
           R"("})";
  }
  base::Status runCapturing(std::string& log) {
    ::testing::internal::CaptureStderr();
    auto st = u.installUpdate();
    log = ::testing::internal::GetCapturedStderr();
    return st;
  }

  testsupport::MisbehavingServer server_;
  std::string base_;
};

TEST_F(StalledServer, SilentVersionRecordEndsTheRun) {
  server_.setAnswer("/u/zelk-agent/darwin-amd64.json", testsupport::neverAnswer());
  std::string log;
  auto st = runCapturing(log);
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().text().starts_with("Get \"" + base_ + "zelk-agent/darwin-amd64.json\": "))
      << st.error().text();
  EXPECT_NE(st.error().text().find("Operation too slow"), std::string::npos) << st.error().text();
  EXPECT_EQ(st.error().kind(), base::ErrorKind::kTransport);
  EXPECT_EQ(server_.count("/u/zelk-agent/1.0/2.0/darwin-amd64"), 0);
}

TEST_F(StalledServer, StalledPatchAndBuildEndTheRunWithTheBuildsReason) {
  server_.setAnswer("/u/zelk-agent/darwin-amd64.json",
                    testsupport::answer(200, "application/json", record()));
  server_.setAnswer("/u/zelk-agent/1.0/2.0/darwin-amd64", stallsMidBody("application/octet-stream"));
  server_.setAnswer("/u/zelk-agent/2.0/darwin-amd64.gz", stallsMidBody("application/gzip"));
  std::string log;
  auto st = runCapturing(log);
  ASSERT_FALSE(st);
  const std::string full = "Get \"" + base_ + "zelk-agent/2.0/darwin-amd64.gz\": ";
  EXPECT_TRUE(st.error().text().starts_with(full)) << st.error().text();
  EXPECT_NE(st.error().text().find("Operation too slow"), std::string::npos) << st.error().text();
  EXPECT_NE(log.find("update: patching binary, Get \"" + base_ + "zelk-agent/1.0/2.0/darwin-amd64\": Operation too slow"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("update: fetching full binary, " + full + "Operation too slow"), std::string::npos)
      << log;
  EXPECT_EQ(testsupport::readAll(exe), oldBinary);
  EXPECT_EQ(successes, 0);
}

// A record that trickles in faster than the stall limit still ends: its whole
// download has a bound of its own.
TEST_F(StalledServer, TricklingVersionRecordHitsItsTotalLimit) {
  u.seams.downloadStall = std::chrono::seconds(60);
  u.seams.versionRecordTime = std::chrono::seconds(2);
  server_.setAnswer("/u/zelk-agent/darwin-amd64.json",
                    testsupport::slowly(testsupport::httpResponse(200, "application/json", record()),
                                        std::chrono::milliseconds(100)));
  std::string log;
  auto st = runCapturing(log);
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().text().find("Operation timed out after 2"), std::string::npos)
      << st.error().text();
  EXPECT_EQ(st.error().kind(), base::ErrorKind::kTransport);
}

}  // namespace
}  // namespace update
