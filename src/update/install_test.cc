// installUpdate: the patch route, the full route, their log lines, the digest
// check and the swap, against a fake update server.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "tests/support/log_lines.h"
#include "update/update_fixture.h"

namespace update {
namespace {

using testsupport::readAll;
using testsupport::writeAll;

// Adds a run that captures everything the update writes to stderr, which is where its log lines
// go.
class InstallUpdate : public testkit::UpdateFixture {
 protected:
  // Runs one update and returns the log it wrote.
  std::string runLogged(base::Status* result) {
    ::testing::internal::CaptureStderr();
    *result = u.installUpdate();
    return ::testing::internal::GetCapturedStderr();
  }
};

// On the patch route only the record and the patch are requested and nothing is logged. The new
// build is start-checked as .zelk-agent.new before the swap. CurrentVersion keeps the running
// version while Info holds the offer.
TEST_F(InstallUpdate, PatchRouteReplacesTheExecutable) {
  serveUpdate();
  base::Status st;
  const std::string log = runLogged(&st);
  ASSERT_TRUE(st) << st.error().text();
  EXPECT_EQ(log, "");
  EXPECT_EQ(requests, (std::vector<std::string>{recordUrl(), patchUrl("2.0")}));
  EXPECT_EQ(readAll(exe), newBinary);
  EXPECT_EQ(startChecks, std::vector<std::string>{dir.file(".zelk-agent.new")});
  EXPECT_EQ(successes, 1);
  EXPECT_TRUE(strayFiles().empty());
  EXPECT_EQ(u.Info.Version, "2.0");
  EXPECT_EQ(u.CurrentVersion, "1.0");
}

TEST_F(InstallUpdate, EachPatchFailureFallsBackToTheFullBuild) {
  // A valid patch to a slightly different build: it applies cleanly but fails the digest check.
  const std::string otherPatch = testkit::bsdiff(dir, oldBinary, newBinary + "x");
  // Each case breaks the patch one way: a 404, a changed magic, no bytes, a cut header, or a wrong
  // result. Each names the one log line it must give; the full route then installs silently.
  const struct {
    const char* name;
    std::optional<std::string> patch;  // nullopt: 404
    std::string logLine;
  } cases[] = {
      {"missing", std::nullopt,
       "update: patching binary, bad http status from " + patchUrl("2.0") + ": 404 Not Found"},
      {"other magic", "BSDIFF39" + otherPatch.substr(8), "update: patching binary, corrupt patch"},
      {"empty", "", "update: patching binary, EOF"},
      {"short", otherPatch.substr(0, 31), "update: patching binary, unexpected EOF"},
      {"wrong result", otherPatch, "update: hash mismatch from patched binary"},
  };
  for (const auto& c : cases) {
    // The previous case swapped in the new build, so the old one is written back first.
    writeAll(exe, oldBinary);
    serveUpdate();
    if (c.patch) {
      served[patchUrl("2.0")] = *c.patch;
    } else {
      served.erase(patchUrl("2.0"));
    }
    // Cleared so that back() is this case's last request, the full download.
    requests.clear();
    base::Status st;
    const std::string log = runLogged(&st);
    ASSERT_TRUE(st) << c.name << ": " << st.error().text();
    EXPECT_EQ(testsupport::logMessages(log), std::vector<std::string>{c.logLine}) << c.name;
    EXPECT_EQ(requests.back(), fullUrl("2.0")) << c.name;
    EXPECT_EQ(readAll(exe), newBinary) << c.name;
  }
}

// The executable that either route gives is capped (256 MiB; smaller
// here): a patch that claims more is a failure of the patch route, and so
// is a gzip file that unpacks to more.
TEST_F(InstallUpdate, TheNewExecutableIsCapped) {
  // The cap is inclusive: a build of exactly size bytes installs by either route, while size-1
  // fails both, and the run reports the gzip error.
  const size_t size = newBinary.size();
  const std::string overPatch = fmt::format(
      "update: patching binary, new size of {} bytes over the limit of {} bytes", size, size - 1);
  const struct {
    const char* name;
    size_t cap;
    bool patchRoute;  // false: no patch served
    std::vector<std::string> log;
    std::string runError;  // empty: installed
  } cases[] = {
      {"patch at the cap", size, true, {}, ""},
      {"gzip file at the cap",
       size,
       false,
       {"update: patching binary, bad http status from " + patchUrl("2.0") + ": 404 Not Found"},
       ""},
      {"one byte over the cap",
       size - 1,
       true,
       {overPatch,
        fmt::format("update: fetching full binary, gzip: content over the limit of {} bytes",
                    size - 1)},
       fmt::format("gzip: content over the limit of {} bytes", size - 1)},
  };
  for (const auto& c : cases) {
    writeAll(exe, oldBinary);
    serveUpdate();
    if (!c.patchRoute) served.erase(patchUrl("2.0"));
    // The seam lowers the cap for both the patch result and the inflated full download.
    u.seams.maxExecutableBytes = c.cap;
    base::Status st;
    const std::string log = runLogged(&st);
    if (c.runError.empty()) {
      EXPECT_TRUE(st) << c.name << ": " << st.error().text();
    } else {
      ASSERT_FALSE(st) << c.name;
      EXPECT_EQ(st.error().text(), c.runError) << c.name;
    }
    EXPECT_EQ(testsupport::logMessages(log), c.log) << c.name;
    // The executable changes exactly when the run succeeds.
    EXPECT_EQ(readAll(exe) == newBinary, c.runError.empty()) << c.name;
  }
}

TEST_F(InstallUpdate, OnlyTheDigestCheckCountsAsAHashMismatch) {
  // A download that fails with the very words of the digest check is still a
  // download failure of the patch route.
  serveUpdate();
  served[patchUrl("2.0")] = base::fail("new file hash mismatch after patch");
  // The full build then fails its digest check, so the run's error carries kDigestMismatch, and
  // only the second log line is the fixed hash-mismatch line.
  served[fullUrl("2.0")] = testkit::gzipOf("something else");
  base::Status st;
  const std::string log = runLogged(&st);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().kind(), base::ErrorKind::kDigestMismatch);
  EXPECT_EQ(testsupport::logMessages(log),
            (std::vector<std::string>{"update: patching binary, new file hash mismatch after patch",
                                      "update: hash mismatch from full binary"}));
}

// With DiffURL empty, the bare patch path is still requested and fails, yet nothing is logged, and
// the full route installs the build.
TEST_F(InstallUpdate, EmptyDiffUrlLogsNothingForThePatch) {
  serveUpdate();
  u.DiffURL = "";
  base::Status st;
  const std::string log = runLogged(&st);
  ASSERT_TRUE(st) << st.error().text();
  EXPECT_EQ(log, "");
  EXPECT_EQ(requests, (std::vector<std::string>{recordUrl(), "zelk-agent/1.0/2.0/darwin-amd64",
                                                fullUrl("2.0")}));
  EXPECT_EQ(readAll(exe), newBinary);
}

// Each full-route failure fails the run with that route's error. A 404 on the erased patch gives
// the first of the two log lines. The executable, its folder and the success count stay as they
// were, and a wrong digest reports the same "after patch" text here.
TEST_F(InstallUpdate, FullRouteFailuresChangeNothing) {
  const struct {
    const char* name;
    std::optional<std::string> full;
    std::string error;
    std::string logLine;
  } cases[] = {
      {"wrong digest", testkit::gzipOf("something else"), "new file hash mismatch after patch",
       "update: hash mismatch from full binary"},
      {"not gzip", std::string("plain bytes"), "gzip: invalid header",
       "update: fetching full binary, gzip: invalid header"},
      {"missing", std::nullopt, "bad http status from " + fullUrl("2.0") + ": 404 Not Found",
       "update: fetching full binary, bad http status from " + fullUrl("2.0") + ": 404 Not Found"},
  };
  for (const auto& c : cases) {
    serveUpdate();
    served.erase(patchUrl("2.0"));
    if (c.full) {
      served[fullUrl("2.0")] = *c.full;
    } else {
      served.erase(fullUrl("2.0"));
    }
    base::Status st;
    const std::string log = runLogged(&st);
    ASSERT_FALSE(st) << c.name;
    EXPECT_EQ(st.error().text(), c.error) << c.name;
    const auto lines = testsupport::logMessages(log);
    ASSERT_EQ(lines.size(), 2u) << log;
    EXPECT_EQ(lines[1], c.logLine) << c.name;
    EXPECT_EQ(readAll(exe), oldBinary) << c.name;
    EXPECT_TRUE(strayFiles().empty()) << c.name;
    EXPECT_EQ(successes, 0) << c.name;
  }
}

// exe becomes a link to a versioned build. The patch applies to the target's bytes, so no patch
// error is logged, and the swap replaces the link with a regular file while the target keeps the
// old build.
TEST_F(InstallUpdate, SymbolicLinkIsReplacedAndItsTargetKept) {
  std::filesystem::create_directories(dir.file("builds"));
  writeAll(dir.file("builds/zelk-agent-1.0"), oldBinary);
  std::filesystem::remove(exe);
  std::filesystem::create_symlink(dir.file("builds/zelk-agent-1.0"), exe);
  serveUpdate();
  base::Status st;
  const std::string log = runLogged(&st);
  ASSERT_TRUE(st) << st.error().text();
  EXPECT_EQ(log, "");  // the patch applied to the link's target
  EXPECT_FALSE(std::filesystem::is_symlink(exe));
  EXPECT_EQ(readAll(exe), newBinary);
  EXPECT_EQ(readAll(dir.file("builds/zelk-agent-1.0")), oldBinary);
}

// Leftover .new and .old files and an executable with only read bits must not block the swap; the
// new file ends up executable by its owner.
TEST_F(InstallUpdate, LeftOversAndAReadOnlyExecutableDoNotStopTheSwap) {
  writeAll(dir.file(".zelk-agent.new"), "half a build");
  writeAll(dir.file(".zelk-agent.old"), "an older build");
  std::filesystem::permissions(
      exe, std::filesystem::perms::owner_read | std::filesystem::perms::group_read);
  serveUpdate();
  ASSERT_TRUE(u.installUpdate());
  EXPECT_EQ(readAll(exe), newBinary);
  EXPECT_TRUE(strayFiles().empty());
  const auto perms = std::filesystem::status(exe).permissions();
  EXPECT_NE(perms & std::filesystem::perms::owner_exec, std::filesystem::perms::none);
}

TEST_F(InstallUpdate, NewBuildThatDoesNotStartIsNotSwappedIn) {
  serveUpdate();
  // The new file's start check fails, so the swap is abandoned with the check's error wrapped and
  // the old build stays.
  u.seams.swap.checkStarts = [](const std::string&) -> base::Status {
    return base::fail("exit status 2");
  };
  auto st = u.installUpdate();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), "new executable failed to start: exit status 2");
  EXPECT_EQ(readAll(exe), oldBinary);
  EXPECT_TRUE(strayFiles().empty());
  EXPECT_EQ(successes, 0);
}

TEST_F(InstallUpdate, FailedRepairReportsBothErrorsQuoted) {
  serveUpdate();
  // After the backup, the new file, the executable and the backup vanish:
  // the rename fails and so does putting the backup back.
  u.seams.swap.afterStep = [this](SwapStep step) -> base::Status {
    if (step == SwapStep::kBackedUp) {
      std::filesystem::remove(dir.file(".zelk-agent.new"));
      std::filesystem::remove(exe);
      std::filesystem::remove(dir.file(".zelk-agent.old"));
    }
    return {};
  };
  auto st = u.installUpdate();
  ASSERT_FALSE(st);
  // The run's error names both failed renames, the swap's first and then the repair's, each
  // quoted.
  const std::string renameNew = "rename " + dir.file(".zelk-agent.new") + " " + exe;
  const std::string renameOld = "rename " + dir.file(".zelk-agent.old") + " " + exe;
  EXPECT_EQ(st.error().text(), "update and recovery errors: \"" + renameNew +
                                   ": no such file or directory\" \"" + renameOld +
                                   ": no such file or directory\"");
  EXPECT_EQ(successes, 0);
}

TEST_F(InstallUpdate, SourceAndRecordErrorsEndTheRun) {
  // A record that is not JSON ends the run with the decoder's error; rfind at position 0 is a
  // starts-with check.
  served[recordUrl()] = "<html>";
  auto st = u.installUpdate();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text().rfind("json: ", 0), 0u) << st.error().text();

  serveUpdate();
  // With the executable gone, the record is still fetched, then reading the source fails and
  // nothing else is requested.
  std::filesystem::remove(exe);
  st = u.installUpdate();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), "open " + exe + ": no such file or directory");
  EXPECT_EQ(requests.back(), recordUrl());  // nothing fetched past the record
}

}  // namespace
}  // namespace update
