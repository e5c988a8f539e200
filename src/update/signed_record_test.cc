// Signed version records: with a release key set, a record counts only with a
// valid detached signature beside it and before its Expires time; without
// one, records are read exactly as before.
#include "update/signed_record.h"

#include <httplib.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <thread>

#include "crypto/ed25519_test_util.h"
#include "update/update_fixture.h"

namespace update {
namespace {

using testsupport::readAll;
using testsupport::writeAll;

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
  // The members that tie a record to this agent (platform darwin-amd64,
  // program zelk-agent), signed at `issued`.
  static std::string origin(const std::string& issued = kIssued) {
    return R"(,"Issued":")" + issued + R"(","Platform":"darwin-amd64","Cmd":"zelk-agent")";
  }
  std::string record(const std::string& extra = "") const {
    return recordOf("2.0", newBinary, origin() + extra);
  }
  // A record offering `version` whose build is `build`, with `members`
  // (text starting with a comma) after Version and Sha256.
  static std::string recordOf(const std::string& version, const std::string& build,
                              const std::string& members) {
    return R"({"Version":")" + version + R"(","Sha256":")" +
           crypto::base64Encode(testkit::digestOf(build)) + "\"" + members + "}\n";
  }
  std::string issuedFile() const { return dir.file("update/issued"); }

  // Before the fixed clock (2024-05-01T12:34:56+08:00).
  static constexpr char kIssued[] = "2024-05-01T04:00:00Z";

  crypto::testkit::Ed25519TestKey release, other;
};

TEST_F(SignedRecord, SignedRecordIsInstalled) {
  // Blanks around the Base64, an Expires ahead of the clock (2024-05-01T12:34:56+08:00)
  // and in another letter case.
  const struct {
    const char* name;
    std::string extra;      // more members of the record
    std::string sigLayout;  // "%" stands for the Base64 text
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
    std::string error;               // the error, or its beginning
  } cases[] = {
      {"missing signature", good, std::nullopt,
       "version record signature: bad http status from " + sigUrl() + ": 404 Not Found"},
      {"record changed after signing", record() + " ", crypto::base64Encode(release.sign(good)),
       "version record signature: does not verify with the update key"},
      {"version changed after signing", std::string(good).replace(good.find("2.0"), 3, "2.1"),
       crypto::base64Encode(release.sign(good)),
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
      {"right now", R"("Expires":"2024-05-01T04:34:56Z")",
       "version record expired at 2024-05-01T04:34:56Z"},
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

TEST_F(SignedRecord, RecordForAnotherAgentOrWithoutItsOriginIsRefused) {
  const std::string issued = R"(,"Issued":"2024-05-01T04:00:00Z")";
  const std::string platform = R"(,"Platform":"darwin-amd64")";
  const std::string cmd = R"(,"Cmd":"zelk-agent")";
  const struct {
    const char* name;
    std::string members;
    std::string error;
  } cases[] = {
      {"none of them (an older publish-update)", R"(,"Expires":"2024-06-01T00:00:00Z")",
       "version record has no Issued"},
      {"no Issued", platform + cmd, "version record has no Issued"},
      {"Issued null", R"(,"Issued":null)" + platform + cmd, "version record has no Issued"},
      {"no Platform", issued + cmd, "version record has no Platform"},
      {"no Cmd", issued + platform, "version record has no Cmd"},
      {"another platform", issued + R"(,"Platform":"linux-arm64")" + cmd,
       R"(version record Platform "linux-arm64" is not this agent's "darwin-amd64")"},
      {"platform in another letter case", issued + R"(,"Platform":"Darwin-amd64")" + cmd,
       R"(version record Platform "Darwin-amd64" is not this agent's "darwin-amd64")"},
      {"another program", issued + platform + R"(,"Cmd":"zelk-bspatch")",
       R"(version record Cmd "zelk-bspatch" is not this agent's "zelk-agent")"},
      {"program with a control character", issued + platform + R"(,"Cmd":"zelk-agent\n")",
       R"(version record Cmd "zelk-agent\n" is not this agent's "zelk-agent")"},
      {"Issued not a time", R"(,"Issued":"yesterday")" + platform + cmd,
       R"(version record Issued: parsing time "yesterday": not an RFC 3339 time)"},
      {"Issued a number", R"(,"Issued":1714536000)" + platform + cmd,
       "version record Issued: json: cannot read number 1714536000 into time member Issued"},
      {"Platform a number", issued + R"(,"Platform":64)" + cmd,
       "version record Platform: json: cannot read number 64 into text member Platform"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    serveSigned(recordOf("2.0", newBinary, c.members), release);
    requests.clear();
    auto st = u.checkForUpdate();
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().text(), c.error);
    EXPECT_EQ(requests, (std::vector<std::string>{recordUrl(), sigUrl()}));
    EXPECT_EQ(readAll(exe), oldBinary);
    EXPECT_FALSE(exists("update/issued"));
    EXPECT_EQ(successes, 0);
  }

  // The member names match in any letter case, as Version and Sha256 do.
  serveSigned(
      recordOf("2.0", newBinary,
               R"(,"ISSUED":"2024-05-01T04:00:00Z","platform":"darwin-amd64","cmd":"zelk-agent")"),
      release);
  auto st = u.checkForUpdate();
  ASSERT_TRUE(st) << st.error().text();
  EXPECT_EQ(readAll(exe), newBinary);
}

// A genuine, unexpired record that is older than one the agent has used is a
// replay (a rollback); a new record for an older version is a rollback the
// release key holder wants.
TEST_F(SignedRecord, RecordOlderThanTheNewestSeenIsRefused) {
  auto serve = [&](const std::string& body) {
    served[recordUrl()] = body;
    served[sigUrl()] = crypto::base64Encode(release.sign(body));
  };
  serveUpdate();
  served[fullUrl("1.0")] = testkit::gzipOf(oldBinary);
  auto run = [&] {
    requests.clear();
    ::testing::internal::CaptureStderr();
    auto st = u.checkForUpdate();
    ::testing::internal::GetCapturedStderr();
    return st;
  };

  // 1.0 takes 2.0 from a record issued at 04:00:00.5 and keeps that time.
  serve(recordOf("2.0", newBinary, origin("2024-05-01T04:00:00.5Z")));
  ASSERT_TRUE(run());
  EXPECT_EQ(readAll(exe), newBinary);
  EXPECT_EQ(readAll(issuedFile()), "2024-05-01T04:00:00.5Z");

  // Now 2.0 runs. The records before it, for 1.0, are served again.
  u.CurrentVersion = "2.0";
  const struct {
    const char* name;
    std::string issued;
    std::string seen;
  } replays[] = {
      {"an hour older", "2024-05-01T03:00:00Z", "2024-05-01T04:00:00.5Z"},
      {"one nanosecond older", "2024-05-01T04:00:00.499999999Z", "2024-05-01T04:00:00.5Z"},
      {"older, in another offset", "2024-05-01T12:00:00+08:00", "2024-05-01T04:00:00.5Z"},
  };
  for (const auto& c : replays) {
    SCOPED_TRACE(c.name);
    serve(recordOf("1.0", oldBinary, origin(c.issued)));
    auto st = run();
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().text(), "version record issued at " + c.issued +
                                     ", before the newest one this agent has seen, issued at " +
                                     c.seen);
    EXPECT_EQ(requests, (std::vector<std::string>{recordUrl(), sigUrl()}));
    EXPECT_EQ(readAll(exe), newBinary);
    EXPECT_EQ(readAll(issuedFile()), "2024-05-01T04:00:00.5Z");
  }

  // The same moment again (here in another offset) is the same record.
  serve(recordOf("2.0", newBinary, origin("2024-05-01T12:00:00.5+08:00")));
  ASSERT_TRUE(run());
  EXPECT_EQ(requests, (std::vector<std::string>{recordUrl(), sigUrl()}));
  EXPECT_EQ(readAll(issuedFile()), "2024-05-01T04:00:00.5Z");

  // A newer record counts even when it names the running version: the
  // record before it is refused from then on.
  serve(recordOf("2.0", newBinary, origin("2024-05-01T04:10:00Z")));
  ASSERT_TRUE(run());
  EXPECT_EQ(readAll(issuedFile()), "2024-05-01T04:10:00Z");
  serve(recordOf("2.0", newBinary, origin("2024-05-01T04:00:00.5Z")));
  EXPECT_FALSE(run());

  // Rolling back on purpose: a fresh record for 1.0.
  serve(recordOf("1.0", oldBinary, origin("2024-05-01T04:20:00Z")));
  auto st = run();
  ASSERT_TRUE(st) << st.error().text();
  EXPECT_EQ(readAll(exe), oldBinary);
  EXPECT_EQ(readAll(issuedFile()), "2024-05-01T04:20:00Z");
  EXPECT_EQ(successes, 2);
}

// The file that keeps the newest Issued time is the agent's own: links
// planted at its names are replaced, never written through, and a file that
// cannot be read or kept stops the run before anything is installed.
TEST_F(SignedRecord, NewestIssuedFileIsKeptSafely) {
  const std::string victim = dir.file("victim");
  const std::string older = "2024-05-01T03:00:00Z";
  const struct {
    const char* name;
    std::function<void()> plant;
    std::string error;        // empty: the run succeeds
    std::string victimAfter;  // "-": no victim file
  } cases[] = {
      {"link at the file",
       [&] {
         writeAll(victim, older);
         std::filesystem::create_symlink(victim, issuedFile());
       },
       "", older},
      {"link at its temporary name",
       [&] {
         writeAll(victim, "precious");
         std::filesystem::create_symlink(victim, issuedFile() + ".tmp");
       },
       "", "precious"},
      {"dangling link at its temporary name",
       [&] { std::filesystem::create_symlink(victim, issuedFile() + ".tmp"); }, "", "-"},
      {"a folder at its temporary name",
       [&] { std::filesystem::create_directories(issuedFile() + ".tmp/x"); },
       "keeping the newest Issued seen: open " + issuedFile() + ".tmp: file exists", "-"},
      {"not a time", [&] { writeAll(issuedFile(), "soon"); },
       "newest Issued seen: " + issuedFile() + " does not hold an RFC 3339 time", "-"},
      {"a time and a line end", [&] { writeAll(issuedFile(), older + "\n"); },
       "newest Issued seen: " + issuedFile() + " does not hold an RFC 3339 time", "-"},
      {"a folder", [&] { std::filesystem::create_directories(issuedFile()); },
       "newest Issued seen: read " + issuedFile() + ": is a directory", "-"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(dir.file("update"));
    std::filesystem::remove(victim);
    std::filesystem::create_directories(dir.file("update"));
    testsupport::writeAll(exe, oldBinary);
    c.plant();
    serveSigned(record(), release);
    requests.clear();
    auto st = u.checkForUpdate();
    if (c.error.empty()) {
      ASSERT_TRUE(st) << st.error().text();
      EXPECT_EQ(readAll(exe), newBinary);
      EXPECT_FALSE(std::filesystem::is_symlink(issuedFile()));
      EXPECT_EQ(readAll(issuedFile()), kIssued);
      EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(issuedFile() + ".tmp")));
    } else {
      ASSERT_FALSE(st);
      EXPECT_EQ(st.error().text(), c.error);
      EXPECT_EQ(requests, (std::vector<std::string>{recordUrl(), sigUrl()}));
      EXPECT_EQ(readAll(exe), oldBinary);
    }
    if (c.victimAfter == "-") {
      EXPECT_FALSE(std::filesystem::exists(victim));
    } else {
      EXPECT_EQ(readAll(victim), c.victimAfter);
    }
  }
}

TEST_F(SignedRecord, WithoutAKeyNoIssuedTimeIsCheckedOrKept) {
  u.RecordKey.clear();
  std::filesystem::create_directories(dir.file("update"));
  writeAll(issuedFile(), "2099-01-01T00:00:00Z");
  serveUpdate();  // a record without Issued, Platform or Cmd
  ASSERT_TRUE(u.checkForUpdate());
  EXPECT_EQ(readAll(exe), newBinary);
  EXPECT_EQ(readAll(issuedFile()), "2099-01-01T00:00:00Z");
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
  const std::string base =
      "http://127.0.0.1:" + std::to_string(port) + "/reved/endpoint/v1/agentupdates/";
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
