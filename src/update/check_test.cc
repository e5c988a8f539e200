// One update run up to the install: the update folder, the check-time file,
// the probe, the version record and the download rule.
#include <httplib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include <fmt/format.h>

#include "base/time.h"
#include "update/state_file.h"
#include "update/update_fixture.h"

namespace update {
namespace {

using testsupport::readAll;
using testsupport::writeAll;

class CheckForUpdate : public testkit::UpdateFixture {};

TEST_F(CheckForUpdate, DevVersionOnlyCreatesTheUpdateFolder) {
  u.CurrentVersion = "dev";
  // A probe would fail on this folder; "dev" must not get that far.
  std::filesystem::create_directories(dir.file(".zelk-agent.new/x"));
  ASSERT_TRUE(u.checkForUpdate());
  EXPECT_TRUE(std::filesystem::is_directory(dir.file("update")));
  EXPECT_FALSE(exists("update/cktime"));
  EXPECT_TRUE(requests.empty());
}

TEST_F(CheckForUpdate, FolderAndProbeFailuresSendNothing) {
  // The update folder cannot be made: a file stands where the folder of the
  // executable should be.
  writeAll(dir.file("notadir"), "");
  exe = dir.file("notadir/zelk-agent");
  auto st = u.checkForUpdate();
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().text().find("notadir"), std::string::npos) << st.error().text();

  // The probe cannot be created.
  exe = dir.file("zelk-agent");
  std::filesystem::create_directories(dir.file(".zelk-agent.new/x"));
  st = u.checkForUpdate();
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().text().find(".zelk-agent.new"), std::string::npos) << st.error().text();
  EXPECT_FALSE(exists("update/cktime"));
  EXPECT_TRUE(requests.empty());

  u.seams.executablePath = []() -> base::Result<std::string> {
    return base::fail("cannot find executable path");
  };
  EXPECT_EQ(u.checkForUpdate().error().text(), "cannot find executable path");
}

TEST_F(CheckForUpdate, CheckTimeFileDecidesWhenNotForced) {
  u.ForceCheck = false;
  serveRecord("1.0", testkit::digestOf(oldBinary));
  const struct {
    const char* name;
    std::optional<std::string> content;  // nullopt: no file
    bool requested;
  } cases[] = {
      {"no file", std::nullopt, true},
      {"time passed", "2024-05-01T12:00:00+08:00", true},
      {"exactly now", "2024-05-01T04:34:56Z", true},
      {"time ahead", "2024-05-01T13:00:00+08:00", false},
      {"line end after the time", "2024-05-01T12:00:00+08:00\n", false},
      {"not a time", "soon", false},
  };
  for (const auto& c : cases) {
    std::filesystem::remove_all(dir.file("update"));
    requests.clear();
    if (c.content) {
      std::filesystem::create_directories(dir.file("update"));
      writeAll(dir.file("update/cktime"), *c.content);
    }
    ASSERT_TRUE(u.checkForUpdate()) << c.name;
    EXPECT_EQ(requests.size(), c.requested ? 1u : 0u) << c.name;
    if (c.requested) {
      EXPECT_EQ(readAll(dir.file("update/cktime")), "2024-05-01T12:34:56+08:00") << c.name;
    } else {
      EXPECT_EQ(readAll(dir.file("update/cktime")), *c.content) << c.name;
    }
  }
}

// A FIFO planted at the check-time file would block a plain open for good;
// it reads as unreadable (a check later), and the loop goes on.
TEST_F(CheckForUpdate, AFifoAtTheCheckTimeFileDoesNotHoldTheRun) {
  u.ForceCheck = false;
  serveRecord("1.0", testkit::digestOf(oldBinary));
  std::filesystem::create_directories(dir.file("update"));
  ASSERT_EQ(::mkfifo(dir.file("update/cktime").c_str(), 0644), 0);
  ASSERT_TRUE(u.checkForUpdate());
  EXPECT_EQ(requests.size(), 0u);
}

TEST_F(CheckForUpdate, WritesTheNextCheckTime) {
  u.CheckTime = 24;
  u.RandomizeTime = 2;
  int64_t askedMax = -1;
  u.seams.randomUpTo = [&](int64_t max) {
    askedMax = max;
    return int64_t{1};
  };
  serveRecord("1.0", testkit::digestOf(oldBinary));
  ASSERT_TRUE(u.checkForUpdate());
  EXPECT_EQ(askedMax, 2);
  EXPECT_EQ(readAll(dir.file("update/cktime")), "2024-05-02T13:34:56+08:00");
  EXPECT_FALSE(exists(".zelk-agent.new"));  // the probe is gone again

  now.offsetSeconds = 0;
  u.seams.randomUpTo = {};
  u.RandomizeTime = 0;
  ASSERT_TRUE(u.checkForUpdate());
  EXPECT_EQ(readAll(dir.file("update/cktime")), "2024-05-02T04:34:56Z");
}

TEST_F(CheckForUpdate, SameVersionMakesOneRequestAndNothingElse) {
  serveRecord("1.0", testkit::digestOf(oldBinary));
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(u.checkForUpdate());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(requests, std::vector<std::string>{recordUrl()});
  EXPECT_EQ(successes, 0);
  EXPECT_EQ(readAll(exe), oldBinary);
}

TEST_F(CheckForUpdate, OlderVersionIsInstalledLikeANewerOne) {
  serveUpdate("0.9");
  ASSERT_TRUE(u.checkForUpdate());
  EXPECT_EQ(successes, 1);
  EXPECT_EQ(readAll(exe), newBinary);
}

TEST_F(CheckForUpdate, DigestMustHaveThirtyTwoBytes) {
  for (const std::string& body :
       {R"({"Version":"2.0","Sha256":")" + crypto::base64Encode(std::string(31, 'a')) + R"("})",
        R"({"Version":"2.0","Sha256":")" + crypto::base64Encode(std::string(33, 'a')) + R"("})",
        std::string(R"({"Version":"2.0"})")}) {
    u.Info = {};
    served[recordUrl()] = body;
    auto st = u.checkForUpdate();
    ASSERT_FALSE(st) << body;
    EXPECT_EQ(st.error().text(), "bad cmd hash in info");
  }
  EXPECT_EQ(u.Info.Version, "2.0");
}

TEST_F(CheckForUpdate, EachRunReadsTheRecordAfresh) {
  // A complete record first, then one without a digest: the second run must
  // not fall back on the first run's digest.
  serveRecord("1.0", testkit::digestOf(oldBinary));
  ASSERT_TRUE(u.checkForUpdate());
  ASSERT_EQ(u.Info.Sha256.size(), 32u);
  serveUpdate();
  for (const std::string& body :
       {std::string(R"({"Version":"2.0"})"), std::string(R"({"Version":"2.0","Sha256":null})")}) {
    requests.clear();
    served[recordUrl()] = body;
    auto st = u.checkForUpdate();
    ASSERT_FALSE(st) << body;
    EXPECT_EQ(st.error().text(), "bad cmd hash in info") << body;
    EXPECT_EQ(requests, std::vector<std::string>{recordUrl()}) << body;
    EXPECT_EQ(readAll(exe), oldBinary) << body;
  }
}

TEST_F(CheckForUpdate, EscapesTheInsertedElements) {
  u.CurrentVersion = "1.0 beta";
  u.CmdName = "zelk agent";
  serveRecord("2.0+x", testkit::digestOf(newBinary));
  served[std::string(testkit::kBase) + "zelk+agent/darwin-amd64.json"] = served[recordUrl()];
  (void)u.checkForUpdate();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0], std::string(testkit::kBase) + "zelk+agent/darwin-amd64.json");
  EXPECT_EQ(requests[1], std::string(testkit::kBase) + "zelk+agent/1.0+beta/2.0%2Bx/darwin-amd64");
  EXPECT_EQ(requests[2], std::string(testkit::kBase) + "zelk+agent/2.0%2Bx/darwin-amd64.gz");
}

// The probe and the check-time file are the updater's own names: an entry
// planted there (to have a root agent truncate or overwrite the link's
// target, the identity key say) is removed or replaced, never written
// through, and a dangling link does not create its target.
TEST_F(CheckForUpdate, PlantedLinksAreNeverWrittenThrough) {
  const std::string victim = dir.file("keys/private_key.pem");
  const struct {
    const char* name;
    const char* link;
    bool victimExists;
  } cases[] = {
      {"probe", ".zelk-agent.new", true},
      {"probe, dangling", ".zelk-agent.new", false},
      {"check-time file", "update/cktime", true},
      {"check-time file, dangling", "update/cktime", false},
      {"check-time file's temporary name", "update/cktime.tmp", true},
  };
  serveRecord("1.0", testkit::digestOf(oldBinary));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(dir.file("keys"));
    std::filesystem::remove_all(dir.file("update"));
    std::filesystem::create_directories(dir.file("keys"));
    std::filesystem::create_directories(dir.file("update"));
    if (c.victimExists) writeAll(victim, "-----BEGIN EC PRIVATE KEY-----\n");
    std::filesystem::create_symlink(victim, dir.file(c.link));
    ASSERT_TRUE(u.checkForUpdate());
    EXPECT_EQ(requests.back(), recordUrl());
    if (c.victimExists) {
      EXPECT_EQ(readAll(victim), "-----BEGIN EC PRIVATE KEY-----\n");
    } else {
      EXPECT_FALSE(std::filesystem::exists(victim));
    }
    EXPECT_FALSE(
        std::filesystem::exists(std::filesystem::symlink_status(dir.file(".zelk-agent.new"))));
    EXPECT_FALSE(std::filesystem::is_symlink(dir.file("update/cktime")));
    EXPECT_EQ(readAll(dir.file("update/cktime")), "2024-05-01T12:34:56+08:00");
    EXPECT_FALSE(
        std::filesystem::exists(std::filesystem::symlink_status(dir.file("update/cktime.tmp"))));
  }
}

TEST(UnsafeFolderReason, OwnerAndWritePermissions) {
  constexpr uint32_t kAgent = 1000, kOther = 1001, kRoot = 0;
  const struct {
    unsigned mode;
    uint32_t owner;
    uint32_t user;
    const char* reason;  // nullptr: fine
  } cases[] = {
      {0755, kAgent, kAgent, nullptr},
      {0700, kAgent, kAgent, nullptr},
      {0555, kAgent, kAgent, nullptr},
      {0755, kRoot, kAgent, nullptr},
      {0755, kRoot, kRoot, nullptr},
      {02755, kAgent, kAgent, nullptr},
      {0775, kAgent, kAgent,
       "folder /opt/z of the executable is writable by its group (mode 0775), who could swap in "
       "another executable: remove their write permission (chmod go-w /opt/z)"},
      {0757, kRoot, kAgent,
       "folder /opt/z of the executable is writable by others (mode 0757), who could swap in "
       "another executable: remove their write permission (chmod go-w /opt/z)"},
      {01777, kRoot, kRoot,
       "folder /opt/z of the executable is writable by its group and others (mode 1777), who could "
       "swap in another executable: remove their write permission (chmod go-w /opt/z)"},
      {0730, kAgent, kAgent,
       "folder /opt/z of the executable is writable by its group (mode 0730), who could swap in "
       "another executable: remove their write permission (chmod go-w /opt/z)"},
      {0755, kOther, kAgent,
       "folder /opt/z of the executable belongs to user id 1001, neither this agent's user (id "
       "1000) nor root, and its owner could swap in another executable: make the agent's user or "
       "root its owner (chown)"},
      {0777, kOther, kRoot,
       "folder /opt/z of the executable belongs to user id 1001, neither this agent's user (id 0) "
       "nor root, and its owner could swap in another executable: make the agent's user or root "
       "its owner (chown)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{:04o} owner {} user {}", c.mode, c.owner, c.user));
    const auto why =
        unsafeFolderReason("/opt/z", {.isDir = true, .mode = c.mode, .ownerId = c.owner}, c.user);
    if (c.reason == nullptr) {
      EXPECT_FALSE(why.has_value()) << *why;
    } else {
      ASSERT_TRUE(why.has_value());
      EXPECT_EQ(*why, c.reason);
    }
  }
}

// In a folder that others may write to, the run stops before it creates a
// file there or asks the server anything; the reason is the run's error.
TEST_F(CheckForUpdate, RefusesAFolderOthersCanWriteTo) {
  serveUpdate();
  const struct {
    unsigned mode;
    uint32_t owner;
    const char* why;  // nullptr: the update goes through
  } cases[] = {
      {0775, 0, "is writable by its group (mode 0775)"},
      {0757, 0, "is writable by others (mode 0757)"},
      {01777, 0, "is writable by its group and others (mode 1777)"},
      {0755, 0, nullptr},
      {0755, 65534, "belongs to user id 65534"},  // last: skipped unless root
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{:04o} owner {}", c.mode, c.owner));
    const uint32_t me = static_cast<uint32_t>(::geteuid());
    if (c.owner != me && me != 0) GTEST_SKIP() << "changing a folder's owner needs root";
    const uint32_t owner = c.owner == 0 ? me : c.owner;
    ASSERT_EQ(::chown(dir.path().c_str(), owner, static_cast<gid_t>(-1)), 0);
    ASSERT_EQ(::chmod(dir.path().c_str(), c.mode), 0);
    requests.clear();
    writeAll(exe, oldBinary);
    std::filesystem::remove_all(dir.file("update"));
    auto st = u.checkForUpdate();
    ASSERT_EQ(::chown(dir.path().c_str(), me, static_cast<gid_t>(-1)), 0);
    ASSERT_EQ(::chmod(dir.path().c_str(), 0700), 0);
    if (c.why == nullptr) {
      ASSERT_TRUE(st) << st.error().text();
      EXPECT_EQ(readAll(exe), newBinary);
      continue;
    }
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().text().rfind("folder " + dir.path() + " of the executable " + c.why, 0),
              0u)
        << st.error().text();
    EXPECT_TRUE(requests.empty());
    EXPECT_EQ(readAll(exe), oldBinary);
    EXPECT_FALSE(exists(".zelk-agent.new"));
    EXPECT_FALSE(exists("update/cktime"));
  }
}

// The download rule over real HTTP on the loopback interface.
class OverHttp : public testkit::UpdateFixture {
 protected:
  void SetUp() override {
    UpdateFixture::SetUp();
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    base_ = "http://127.0.0.1:" + std::to_string(port_) + "/reved/endpoint/v1/agentupdates/";
    u.ApiURL = u.BinURL = u.DiffURL = base_;
    u.Requester = {};
  }
  void TearDown() override {
    server_.stop();
    thread_.join();
  }

  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::string base_;
};

TEST_F(OverHttp, StatusOtherThan200NamesTheUrlAndStatus) {
  auto st = u.checkForUpdate();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(),
            "bad http status from " + base_ + "zelk-agent/darwin-amd64.json: 404 Not Found");
  EXPECT_TRUE(exists("update/cktime"));  // written before the request
}

TEST_F(OverHttp, FullRouteAfterAMissingPatch) {
  const std::string record = R"({"Version":"2.0","Sha256":")" +
                             crypto::base64Encode(testkit::digestOf(newBinary)) + R"("})";
  const std::string gz = testkit::gzipOf(newBinary);
  std::vector<std::string> paths;
  server_.Get(".*", [&](const httplib::Request& req, httplib::Response& res) {
    paths.push_back(req.path);
    if (req.path.ends_with("darwin-amd64.json")) {
      res.set_content(record, "application/json");
    } else if (req.path.ends_with(".gz")) {
      res.set_content(gz, "application/gzip");
    } else {
      res.status = 404;
    }
  });
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(u.checkForUpdate());
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("update: patching binary, bad http status from " + base_ +
                     "zelk-agent/1.0/2.0/darwin-amd64: 404 Not Found"),
            std::string::npos)
      << log;
  EXPECT_EQ(paths, (std::vector<std::string>{
                       "/reved/endpoint/v1/agentupdates/zelk-agent/darwin-amd64.json",
                       "/reved/endpoint/v1/agentupdates/zelk-agent/1.0/2.0/darwin-amd64",
                       "/reved/endpoint/v1/agentupdates/zelk-agent/2.0/darwin-amd64.gz"}));
  EXPECT_EQ(readAll(exe), newBinary);
  EXPECT_EQ(successes, 1);
}

TEST_F(OverHttp, GzipContentEncodingIsRemovedBeforeTheGzipReader) {
  const std::string record = R"({"Version":"2.0","Sha256":")" +
                             crypto::base64Encode(testkit::digestOf(newBinary)) + R"("})";
  const std::string gz = testkit::gzipOf(newBinary);
  server_.Get(".*", [&](const httplib::Request& req, httplib::Response& res) {
    if (req.path.ends_with(".json")) {
      res.set_content(record, "application/json");
    } else if (req.path.ends_with(".gz")) {
      // The file itself announced as an encoding: the client takes the
      // gzip layer off, and the bare executable is no gzip stream.
      res.set_header("Content-Encoding", "gzip");
      res.set_content(gz, "application/octet-stream");
    } else {
      res.status = 404;
    }
  });
  ::testing::internal::CaptureStderr();
  auto st = u.checkForUpdate();
  const std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), "gzip: invalid header");
  EXPECT_NE(log.find("update: fetching full binary, gzip: invalid header"), std::string::npos)
      << log;
  EXPECT_EQ(readAll(exe), oldBinary);
}

}  // namespace
}  // namespace update
