// Update downloads against servers that go silent, trickle or send too much:
// each download ends with a reason that names its limit; a patch that ends
// so falls back to the full download, a version record or a full download
// that ends so fails the run, and nothing is swapped in.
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
  a.head = "HTTP/1.1 200 OK\r\nContent-Type: " + contentType + "\r\nContent-Length: 100000\r\n\r\n";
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
  server_.setAnswer("/u/zelk-agent/1.0/2.0/darwin-amd64",
                    stallsMidBody("application/octet-stream"));
  server_.setAnswer("/u/zelk-agent/2.0/darwin-amd64.gz", stallsMidBody("application/gzip"));
  std::string log;
  auto st = runCapturing(log);
  ASSERT_FALSE(st);
  const std::string full = "Get \"" + base_ + "zelk-agent/2.0/darwin-amd64.gz\": ";
  EXPECT_TRUE(st.error().text().starts_with(full)) << st.error().text();
  EXPECT_NE(st.error().text().find("Operation too slow"), std::string::npos) << st.error().text();
  EXPECT_NE(log.find("update: patching binary, Get \"" + base_ +
                     "zelk-agent/1.0/2.0/darwin-amd64\": Operation too slow"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("update: fetching full binary, " + full + "Operation too slow"),
            std::string::npos)
      << log;
  EXPECT_EQ(testsupport::readAll(exe), oldBinary);
  EXPECT_EQ(successes, 0);
}

// A record that trickles in faster than the stall limit still ends: its whole
// download has a bound of its own.
TEST_F(StalledServer, TricklingVersionRecordHitsItsTotalLimit) {
  u.seams.downloadStall = std::chrono::seconds(60);
  u.seams.versionRecordTime = std::chrono::seconds(2);
  server_.setAnswer(
      "/u/zelk-agent/darwin-amd64.json",
      testsupport::slowly(testsupport::httpResponse(200, "application/json", record()),
                          std::chrono::milliseconds(100)));
  std::string log;
  auto st = runCapturing(log);
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().text().find("Operation timed out after 2"), std::string::npos)
      << st.error().text();
  EXPECT_EQ(st.error().kind(), base::ErrorKind::kTransport);
}

// Each download is capped by what it is; a body over its cap ends the
// transfer at once, whether its length is announced or not.
TEST_F(StalledServer, EachDownloadHasItsCap) {
  using testsupport::answer;
  using testsupport::hugeBody;
  const std::string recordUrl = base_ + "zelk-agent/darwin-amd64.json";
  const std::string patchUrl = base_ + "zelk-agent/1.0/2.0/darwin-amd64";
  const std::string fullUrl = base_ + "zelk-agent/2.0/darwin-amd64.gz";
  // Valid JSON however long: blanks follow the object.
  const std::string sameVersion = R"({"Version":"1.0","Sha256":")" +
                                  crypto::base64Encode(testkit::digestOf(oldBinary)) + R"("})";
  const testsupport::RawAnswer offer = answer(200, "application/json", record());
  const testsupport::RawAnswer missing = answer(404, "text/plain", "404 page not found");
  const testsupport::RawAnswer build = answer(200, "application/gzip", testkit::gzipOf(newBinary));
  const size_t overFile = kMaxUpdateFileBytes + 1;
  const std::string recordTooBig =
      "Get \"" + recordUrl + "\": response body larger than 65536 bytes";
  const std::string fileTooBig = "\": response body larger than 268435456 bytes";
  struct Case {
    const char* name;
    testsupport::RawAnswer record, patch, full;
    std::string runError;  // empty: the run succeeds
    std::string logLine;   // a line the log must hold, or empty
    bool swapped;
  };
  const Case cases[] = {
      {"version record over 64 KiB", hugeBody(kMaxRecordBytes + 1, "application/json", sameVersion),
       missing, missing, recordTooBig, "", false},
      {"version record over 64 KiB, length not announced",
       hugeBody(kMaxRecordBytes + 1, "application/json", sameVersion, /*chunked=*/true), missing,
       missing, recordTooBig, "", false},
      {"version record of 64 KiB", hugeBody(kMaxRecordBytes, "application/json", sameVersion),
       missing, missing, "", "", false},
      {"patch over 256 MiB", offer, hugeBody(overFile, "application/octet-stream"), build, "",
       "update: patching binary, Get \"" + patchUrl + fileTooBig, true},
      {"gzip file over 256 MiB", offer, missing, hugeBody(overFile, "application/gzip"),
       "Get \"" + fullUrl + fileTooBig,
       "update: fetching full binary, Get \"" + fullUrl + fileTooBig, false},
  };
  for (const auto& c : cases) {
    testsupport::writeAll(exe, oldBinary);
    server_.setAnswer("/u/zelk-agent/darwin-amd64.json", c.record);
    server_.setAnswer("/u/zelk-agent/1.0/2.0/darwin-amd64", c.patch);
    server_.setAnswer("/u/zelk-agent/2.0/darwin-amd64.gz", c.full);
    std::string log;
    auto st = runCapturing(log);
    if (c.runError.empty()) {
      EXPECT_TRUE(st) << c.name << ": " << st.error().text();
    } else {
      ASSERT_FALSE(st) << c.name;
      EXPECT_EQ(st.error().text(), c.runError) << c.name;
      EXPECT_EQ(st.error().kind(), base::ErrorKind::kTransport) << c.name;
    }
    if (!c.logLine.empty()) {
      EXPECT_NE(log.find(c.logLine), std::string::npos) << c.name << ": " << log;
    }
    EXPECT_EQ(testsupport::readAll(exe) == newBinary, c.swapped) << c.name;
  }
}

// A patch that comes in under the speed floor, or past the total time, is a
// failure of the patch route: the full download follows.
TEST_F(StalledServer, SlowPatchFallsBackToTheFullDownload) {
  const std::string patchUrl = base_ + "zelk-agent/1.0/2.0/darwin-amd64";
  const std::string patch = testkit::bsdiff(dir, oldBinary, newBinary);
  ASSERT_FALSE(patch.empty());
  const std::string someBytes = testkit::randomBytes(3000, 31);
  const struct {
    const char* name;
    std::chrono::seconds rateWindow, transferTime;
    testsupport::RawAnswer patch;
    std::string logLine;
  } cases[] = {
      // About 100 bytes a second.
      {"under the floor", std::chrono::seconds(1), std::chrono::seconds(0),
       testsupport::slowly(testsupport::httpResponse(200, "application/octet-stream", patch),
                           std::chrono::milliseconds(10)),
       "update: patching binary, Get \"" + patchUrl +
           "\": Operation too slow: less than 1024 bytes per second over 1 seconds"},
      // Faster than the floor's default window can judge, but it takes
      // longer than the total time.
      {"past the total time", std::chrono::seconds(0), std::chrono::seconds(1),
       testsupport::slowly(testsupport::httpResponse(200, "application/octet-stream", someBytes),
                           std::chrono::milliseconds(1)),
       "update: patching binary, Get \"" + patchUrl + "\": Operation timed out after "},
  };
  for (const auto& c : cases) {
    testsupport::writeAll(exe, oldBinary);
    u.seams.rateWindow = c.rateWindow;
    u.seams.transferTime = c.transferTime;
    server_.setAnswer("/u/zelk-agent/darwin-amd64.json",
                      testsupport::answer(200, "application/json", record()));
    server_.setAnswer("/u/zelk-agent/1.0/2.0/darwin-amd64", c.patch);
    server_.setAnswer("/u/zelk-agent/2.0/darwin-amd64.gz",
                      testsupport::answer(200, "application/gzip", testkit::gzipOf(newBinary)));
    std::string log;
    auto st = runCapturing(log);
    ASSERT_TRUE(st) << c.name << ": " << st.error().text();
    EXPECT_NE(log.find(c.logLine), std::string::npos) << c.name << ": " << log;
    EXPECT_TRUE(testsupport::readAll(exe) == newBinary) << c.name;
  }
}

// A full download under the floor fails the run; the next period tries again.
TEST_F(StalledServer, SlowFullDownloadFailsTheRun) {
  const std::string fullUrl = base_ + "zelk-agent/2.0/darwin-amd64.gz";
  u.seams.rateWindow = std::chrono::seconds(1);
  // Only the floor may end it: a loaded machine can hold the trickling
  // server for a second, which the fixture's one-second stall limit would
  // count first.
  u.seams.downloadStall = std::chrono::seconds(30);
  server_.setAnswer("/u/zelk-agent/darwin-amd64.json",
                    testsupport::answer(200, "application/json", record()));
  server_.setAnswer("/u/zelk-agent/2.0/darwin-amd64.gz",
                    testsupport::slowly(testsupport::httpResponse(200, "application/gzip",
                                                                  testkit::randomBytes(1000, 32)),
                                        std::chrono::milliseconds(10)));
  std::string log;
  auto st = runCapturing(log);
  ASSERT_FALSE(st);
  const std::string why =
      "Get \"" + fullUrl + "\": Operation too slow: less than 1024 bytes per second over 1 seconds";
  EXPECT_EQ(st.error().text(), why);
  EXPECT_NE(log.find("update: fetching full binary, " + why), std::string::npos) << log;
  EXPECT_EQ(testsupport::readAll(exe), oldBinary);
  EXPECT_EQ(successes, 0);
}

}  // namespace
}  // namespace update
