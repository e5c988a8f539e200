// Signed version records: with a release key set, a record counts only with a
// valid detached signature beside it and before its Expires time; without
// one, records are read exactly as before.
#include "update/signed_record.h"

#include <httplib.h>

#include <gtest/gtest.h>

#include <thread>

#include "crypto/ed25519_test_util.h"
#include "update/update_fixture.h"

namespace update {
namespace {

using testsupport::readAll;

class SignedRecord : public testkit::UpdateFixture {
 protected:
  void SetUp() override {
    UpdateFixture::SetUp();
    u.RecordKey = release.publicDer();
  }

  std::string sigUrl() const { return recordUrl() + ".sig"; }

  // The 2.0 update with `record` as its version record, signed by `signer`.
  void serveSigned(const std::string& record, const crypto::testkit::Ed25519TestKey& signer) {
    serveUpdate();
    served[recordUrl()] = record;
    served[sigUrl()] = crypto::base64Encode(signer.sign(record)) + "\n";
  }
  std::string record(const std::string& extra = "") const {
    return R"({"Version":"2.0","Sha256":")" + crypto::base64Encode(testkit::digestOf(newBinary)) +
           "\"" + extra + "}\n";
  }

  crypto::testkit::Ed25519TestKey release, other;
};

TEST_F(SignedRecord, SignedRecordIsInstalled) {
  // Blanks around the Base64, an Expires ahead of the clock (2024-05-01T12:34:56+08:00)
  // and in another letter case.
  const struct {
    const char* name;
    std::string extra;       // more members of the record
    std::string sigLayout;   // "%" stands for the Base64 text
  } cases[] = {
      {"plain", "", "%"},
      {"blanks around the signature", "", " \t\r\n%\r\n\n "},
      {"expires later", R"(,"Expires":"2024-05-01T12:34:57+08:00")", "%\n"},
      {"expires in another case and offset", R"(,"expires":"2024-05-01T04:34:56.5Z")", "%"},
      {"expires null", R"(,"Expires":null)", "%"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::writeAll(exe, oldBinary);
    requests.clear();
    const std::string body = record(c.extra);
    serveSigned(body, release);
    std::string sig = c.sigLayout;
    sig.replace(sig.find('%'), 1, crypto::base64Encode(release.sign(body)));
    served[sigUrl()] = sig;
    auto st = u.checkForUpdate();
    ASSERT_TRUE(st) << st.error().text();
    EXPECT_EQ(requests, (std::vector<std::string>{recordUrl(), sigUrl(), patchUrl("2.0")}));
    EXPECT_EQ(readAll(exe), newBinary);
  }
}

TEST_F(SignedRecord, EveryFailedCheckLeavesTheExecutableAndFetchesNothingMore) {
  const std::string good = record();
  const struct {
    const char* name;
    std::string record;
    std::optional<std::string> sig;  // nullopt: 404
    std::string error;  // the error, or its beginning
  } cases[] = {
      {"missing signature", good, std::nullopt,
       "version record signature: bad http status from " + sigUrl() + ": 404 Not Found"},
      {"record changed after signing", record() + " ",
       crypto::base64Encode(release.sign(good)),
       "version record signature: does not verify with the update key"},
      {"version changed after signing",
       std::string(good).replace(good.find("2.0"), 3, "2.1"), crypto::base64Encode(release.sign(good)),
       "version record signature: does not verify with the update key"},
      {"signed by another key", good, crypto::base64Encode(other.sign(good)),
       "version record signature: does not verify with the update key"},
      {"empty signature file", good, "\n",
       "version record signature: signature of 0 bytes, want 64"},
      {"not Base64", good, "not a signature",
       "version record signature: illegal base64 data at input byte "},
      {"63 bytes", good, crypto::base64Encode(release.sign(good).substr(0, 63)),
       "version record signature: signature of 63 bytes, want 64"},
      {"raw bytes instead of Base64", good, release.sign(good),
       "version record signature: illegal base64 data at input byte "},
      {"too large", good, crypto::base64Encode(release.sign(good)) + std::string(2000, ' '),
       "version record signature: " + sigUrl() + " larger than 1024 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    serveUpdate();
    served[recordUrl()] = c.record;
    if (c.sig) {
      served[sigUrl()] = *c.sig;
    } else {
      served.erase(sigUrl());
    }
    requests.clear();
    ::testing::internal::CaptureStderr();
    auto st = u.checkForUpdate();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    ASSERT_FALSE(st);
    if (c.error.ends_with("byte ")) {
      EXPECT_EQ(st.error().text().rfind(c.error, 0), 0u) << st.error().text();
    } else {
      EXPECT_EQ(st.error().text(), c.error);
    }
    EXPECT_EQ(requests, (std::vector<std::string>{recordUrl(), sigUrl()}));
    EXPECT_EQ(readAll(exe), oldBinary);
    EXPECT_TRUE(strayFiles().empty());
    EXPECT_EQ(successes, 0);
  }
}

TEST_F(SignedRecord, ExpiredOrUnreadableExpiryFailsTheRun) {
  // The clock reads 2024-05-01T12:34:56+08:00.
  const struct {
    const char* name;
    std::string member;
    std::string error;
  } cases[] = {
      {"a second ago", R"("Expires":"2024-05-01T12:34:55+08:00")",
       "version record expired at 2024-05-01T12:34:55+08:00"},
      {"right now", R"("Expires":"2024-05-01T04:34:56Z")", "version record expired at 2024-05-01T04:34:56Z"},
      {"long ago, other case", R"("EXPIRES":"2001-01-01T00:00:00Z")",
       "version record expired at 2001-01-01T00:00:00Z"},
      {"not a time", R"("Expires":"in 30 days")",
       "version record Expires: parsing time \"in 30 days\": not an RFC 3339 time"},
      {"date only", R"("Expires":"2030-01-01")",
       "version record Expires: parsing time \"2030-01-01\": not an RFC 3339 time"},
      {"a number", R"("Expires":1893456000)",
       "version record Expires: json: cannot read number 1893456000 into time member Expires"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    serveSigned(record("," + c.member), release);
    requests.clear();
    auto st = u.checkForUpdate();
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().text(), c.error);
    EXPECT_EQ(requests, (std::vector<std::string>{recordUrl(), sigUrl()}));
    EXPECT_EQ(readAll(exe), oldBinary);
  }
}

TEST_F(SignedRecord, WithoutAKeyNeitherSignatureNorExpiryCounts) {
  u.RecordKey.clear();
  serveSigned(record(R"(,"Expires":"not even a time")"), other);
  served.erase(sigUrl());
  ASSERT_TRUE(u.checkForUpdate());
  EXPECT_EQ(requests, (std::vector<std::string>{recordUrl(), patchUrl("2.0")}));
  EXPECT_EQ(readAll(exe), newBinary);
}

TEST(SignatureFile, ParsesBase64WithBlanksAround) {
  const std::string sig(64, '\x5a');
  const std::string b64 = crypto::base64Encode(sig);
  EXPECT_EQ(parseSignatureFile(b64).value(), sig);
  EXPECT_EQ(parseSignatureFile("\r\n\t " + b64 + " \t\r\n").value(), sig);
  // Blanks inside the text are not skipped: the file holds one Base64 text.
  auto split = parseSignatureFile(b64.substr(0, 44) + "\n" + b64.substr(44));
  ASSERT_FALSE(split.has_value());
  EXPECT_EQ(split.error().text().rfind("illegal base64 data at input byte ", 0), 0u);
  EXPECT_EQ(parseSignatureFile("").error().text(), "signature of 0 bytes, want 64");
}

// The cap on the signature file holds on the wire: a server that sends a
// huge file is cut off, not read into memory.
TEST_F(SignedRecord, HugeSignatureFileIsCutOffInTransfer) {
  httplib::Server server;
  const std::string body = record();
  size_t sent = 0;
  server.Get(".*", [&](const httplib::Request& req, httplib::Response& res) {
    if (req.path.ends_with(".json")) {
      res.set_content(body, "application/json");
    } else if (req.path.ends_with(".json.sig")) {
      // Chunked, with no length announced: the client must count itself.
      res.set_chunked_content_provider("text/plain", [&](size_t, httplib::DataSink& sink) {
        const std::string chunk(64 * 1024, ' ');
        if (sent > (size_t{64} << 20) || !sink.write(chunk.data(), chunk.size())) return false;
        sent += chunk.size();
        return true;
      });
    } else {
      res.status = 404;
    }
  });
  const int port = server.bind_to_any_port("127.0.0.1");
  std::thread thread([&] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const std::string base = "http://127.0.0.1:" + std::to_string(port) + "/reved/endpoint/v1/agentupdates/";
  u.ApiURL = u.BinURL = u.DiffURL = base;
  u.Requester = {};
  auto st = u.checkForUpdate();
  server.stop();
  thread.join();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text().rfind("version record signature: ", 0), 0u) << st.error().text();
  EXPECT_NE(st.error().text().find("1024 bytes"), std::string::npos) << st.error().text();
  EXPECT_LT(sent, size_t{64} << 20);
  EXPECT_EQ(readAll(exe), oldBinary);
}

}  // namespace
}  // namespace update
