// A fixture for update runs: a temporary folder posing as the executable's
// folder, a fake update server behind the Requester, a fixed clock, and a
// start check that always passes. Header only; tests include it.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "crypto/digest.h"
#include "tests/support/files.h"
#include "update/test_util.h"
#include "update/update_settings.h"

namespace update::testkit {

inline constexpr char kBase[] = "https://updates.test/reved/endpoint/v1/agentupdates/";

// Returns the raw digest bytes as a string; serveRecord base64-encodes them into the record's
// Sha256 field.
inline std::string digestOf(std::string_view data) {
  const auto d = crypto::sha256(data);
  return std::string(reinterpret_cast<const char*>(d.data()), d.size());
}

// Each test gets a fresh TempDir, `served` map and counters.
class UpdateFixture : public ::testing::Test {
 protected:
  // 2024-05-01T12:34:56+08:00
  static constexpr int64_t kNow = 1714538096;

  // The new build holds the whole old build with 500 different random bytes inserted at offset
  // 30000, so most old bytes reappear for a patch to reuse.
  void SetUp() override {
    oldBinary = randomBytes(60000, 21) + "zelk agent version 1.0";
    newBinary = oldBinary.substr(0, 30000) + randomBytes(500, 22) + oldBinary.substr(30000) +
                "zelk agent version 2.0";
    exe = dir.file("zelk-agent");
    testsupport::writeAll(exe, oldBinary);

    u.CurrentVersion = "1.0";
    u.ApiURL = kBase;
    u.CmdName = "zelk-agent";
    u.BinURL = kBase;
    u.DiffURL = kBase;
    u.Dir = "update/";
    u.ForceCheck = true;
    // Every URL is logged in `requests` before lookup, so tests can see which routes were tried
    // even when they fail. A URL absent from `served` fails like an HTTP 404.
    u.Requester = [this](const std::string& url) -> base::Result<std::string> {
      requests.push_back(url);
      auto it = served.find(url);
      if (it == served.end()) return base::failf("bad http status from {}: 404 Not Found", url);
      return it->second;
    };
    u.OnSuccessfulUpdate = [this] { ++successes; };
    u.seams.executablePath = [this]() -> base::Result<std::string> { return exe; };
    // Reads the member `now` at each call, so a test can move the clock after SetUp.
    u.seams.now = [this] { return now; };
    u.seams.platform = "darwin-amd64";
    // Records each path it is asked to check and always reports success.
    u.seams.swap.checkStarts = [this](const std::string& path) -> base::Status {
      startChecks.push_back(path);
      return {};
    };
    now.unixSeconds = kNow;
    now.offsetSeconds = 8 * 3600;
  }

  // With CurrentVersion "1.0" and version "2.0", the patch URL ends in
  // "zelk-agent/1.0/2.0/darwin-amd64".
  std::string recordUrl() const { return std::string(kBase) + "zelk-agent/darwin-amd64.json"; }
  std::string patchUrl(const std::string& to) const {
    return std::string(kBase) + "zelk-agent/1.0/" + to + "/darwin-amd64";
  }
  std::string fullUrl(const std::string& v) const {
    return std::string(kBase) + "zelk-agent/" + v + "/darwin-amd64.gz";
  }

  void serveRecord(const std::string& version, const std::string& digest) {
    served[recordUrl()] =
        R"({"Version":")" + version + R"(","Sha256":")" + crypto::base64Encode(digest) + R"("})";
  }
  // The record, a bsdiff patch from the old build and the full gzip build.
  void serveUpdate(const std::string& version = "2.0") {
    // The record carries newBinary's digest, so both the patch route and the gzip route must
    // reproduce it byte for byte.
    serveRecord(version, digestOf(newBinary));
    // When bsdiff is missing or fails, this entry is an empty string served as a successful empty
    // body, not a 404.
    served[patchUrl(version)] = bsdiff(dir, oldBinary, newBinary);
    served[fullUrl(version)] = gzipOf(newBinary);
    // Removes bsdiff's scratch files so strayFiles reports only what the update run leaves behind.
    std::filesystem::remove(dir.file("bsdiff.old"));
    std::filesystem::remove(dir.file("bsdiff.new"));
    std::filesystem::remove(dir.file("bsdiff.patch"));
  }

  bool exists(const std::string& name) const { return std::filesystem::exists(dir.file(name)); }
  // Names in the folder other than the executable and the update folder.
  std::vector<std::string> strayFiles() const {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
      const std::string name = e.path().filename();
      if (name != "zelk-agent" && name != "update") out.push_back(name);
    }
    return out;
  }

  testsupport::TempDir dir;
  std::string exe;
  std::string oldBinary, newBinary;
  UpdateSettings u;
  base::Time now;
  // Maps a URL to its response. A stored failure is returned as is, so a test can simulate
  // download errors other than 404.
  std::map<std::string, base::Result<std::string>> served;
  std::vector<std::string> requests;
  std::vector<std::string> startChecks;
  // Incremented by OnSuccessfulUpdate.
  int successes = 0;
};

}  // namespace update::testkit
