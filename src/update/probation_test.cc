// Probation: the state file and its damage, the start that counts, the
// install that keeps the replaced build, the rollback and the bad version.
#include "update/probation.h"

#include <sys/stat.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "tests/support/log_lines.h"
#include "update/update_fixture.h"

namespace update {
namespace {

namespace fs = std::filesystem;
using testsupport::readAll;
using testsupport::writeAll;

// Each state must survive format then parse unchanged, including an empty version, quotes and a
// newline in a version, and a negative `since`, which parsing accepts because only `starts` is
// range-checked.
TEST(ProbationState, FormatAndParseRoundTrip) {
  const ProbationState cases[] = {
      {"1.0", "2.0", 1714538096, 0},
      {"1.0", "2.0", 1714538096, 2},
      {"", "a \"quoted\"\nversion", -5, 7},
  };
  for (const auto& s : cases) {
    auto back = parseProbation(formatProbation(s));
    ASSERT_TRUE(back) << formatProbation(s) << back.error().text();
    EXPECT_EQ(*back, s) << formatProbation(s);
  }
  // The members come out in key order (from, since, starts, to), not in the order they were listed
  // in formatProbation, and one newline ends the text.
  EXPECT_EQ(formatProbation({"1.0", "2.0", 1714538096, 1}),
            "{\"from\":\"1.0\",\"since\":1714538096,\"starts\":1,\"to\":\"2.0\"}\n");
}

TEST(ProbationState, DamagedTextIsRefused) {
  const char* cases[] = {
      "",
      "{",
      "[]",
      "\"from\"",
      R"({"from":"1.0","to":"2.0","since":1})",
      R"({"from":"1.0","to":"2.0","starts":1})",
      R"({"from":1,"to":"2.0","since":1,"starts":1})",
      R"({"from":"1.0","to":null,"since":1,"starts":1})",
      R"({"from":"1.0","to":"2.0","since":"2024-05-01T12:00:00Z","starts":1})",
      R"({"from":"1.0","to":"2.0","since":1,"starts":-1})",
      R"({"from":"1.0","to":"2.0","since":1,"starts":1.5})",
      R"({"from":"1.0","to":"2.0","since":1,"starts":99999999999})",
      "{\"from\":\"1.0\",\"to\":\"2.0\",\"since\":1,\"starts\":1}\ngarbage",
  };
  // Each case breaks one rule parseProbation keeps: not JSON, not an object, a member missing or
  // of the wrong type, a count below 0, not whole, or above 1000000, or text after the object.
  for (const char* text : cases) EXPECT_FALSE(parseProbation(text)) << text;
}

// decideStart adds one to the stored count and rolls back once the count reaches
// kMaxProbationStarts (3): stored 2 becomes 3, which rolls back.
TEST(ProbationStart, CountsStartsAndRollsBackOnTheThird) {
  const ProbationState s{"1.0", "2.0", 100, 0};
  auto with = [&](int starts) {
    ProbationState c = s;
    c.starts = starts;
    return c;
  };
  const struct {
    const char* name;
    std::optional<ProbationState> state;
    const char* running;
    StartStep step;
    int starts;
  } cases[] = {
      {"no state", std::nullopt, "2.0", StartStep::kNone, 0},
      {"state of another build", with(0), "1.0", StartStep::kNone, 0},
      {"first start", with(0), "2.0", StartStep::kCount, 1},
      {"second start", with(1), "2.0", StartStep::kCount, 2},
      {"third start", with(2), "2.0", StartStep::kRollBack, 3},
      {"a rollback that failed before", with(5), "2.0", StartStep::kRollBack, 6},
  };
  for (const auto& c : cases) {
    const StartDecision d = decideStart(c.state, c.running);
    EXPECT_EQ(d.step, c.step) << c.name;
    if (c.step != StartStep::kNone) {
      EXPECT_EQ(d.state.starts, c.starts) << c.name;
      EXPECT_EQ(d.state.to, "2.0") << c.name;
      EXPECT_EQ(d.state.from, "1.0") << c.name;
    }
  }
}

// Members are built in declaration order, so `folder` is set from `dir` before `files` is
// constructed from it.
class ProbationFilesTest : public ::testing::Test {
 protected:
  // The update folder must exist before each test writes into it.
  void SetUp() override { fs::create_directories(folder); }
  testsupport::TempDir dir;
  std::string folder = dir.file("update");
  ProbationFiles files{folder};
};

// Whatever stands at the state file's name, the agent starts: a file it
// cannot use reads as "not on probation" and is removed, and says why.
TEST_F(ProbationFilesTest, DamagedStateReadsAsNotOnProbation) {
  const struct {
    const char* name;
    std::function<void(const std::string& path)> make;
  } cases[] = {
      {"empty", [](const std::string& p) { writeAll(p, ""); }},
      {"cut short", [](const std::string& p) { writeAll(p, R"({"from":"1.0","to":)"); }},
      {"binary", [](const std::string& p) { writeAll(p, std::string("\0\xff\x01", 3)); }},
      {"too large", [](const std::string& p) { writeAll(p, std::string(5000, ' ') + "{}"); }},
      {"a folder", [](const std::string& p) { fs::create_directory(p); }},
      {"a FIFO", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
  };
  for (const auto& c : cases) {
    c.make(files.statePath());
    std::string damaged;
    EXPECT_FALSE(files.readState(&damaged).has_value()) << c.name;
    EXPECT_FALSE(damaged.empty()) << c.name;
    // onProbation only reads, and the file is gone or still unusable here, so it must also report
    // no probation.
    EXPECT_FALSE(onProbation(folder)) << c.name;
    // "a folder" is not removed by unlink; everything else is.
    if (!fs::is_directory(files.statePath())) {
      // symlink_status checks that nothing at all is left at the name, without following a link.
      EXPECT_FALSE(fs::exists(fs::symlink_status(files.statePath()))) << c.name;
    }
    // This clears the folder case, which removePath leaves in place, before the next case builds
    // its own kind of file.
    fs::remove_all(files.statePath());
  }
  std::string damaged;
  EXPECT_FALSE(files.readState(&damaged).has_value());
  // A missing file returns on the not-found check before `damaged` is touched, so it stays empty.
  EXPECT_EQ(damaged, "");  // missing is not damaged
}

TEST_F(ProbationFilesTest, StateAndBadVersionRoundTrip) {
  const ProbationState s{"1.0", "2.0", 100, 1};
  ASSERT_TRUE(files.writeState(s));
  EXPECT_EQ(files.readState(), s);
  EXPECT_TRUE(onProbation(folder));
  files.clearState();
  EXPECT_FALSE(onProbation(folder));

  EXPECT_FALSE(files.badVersion().has_value());
  ASSERT_TRUE(files.rememberBad("2.0 beta"));
  EXPECT_EQ(files.badVersion(), "2.0 beta");
  files.forgetBad();
  EXPECT_FALSE(files.badVersion().has_value());
  // An unreadable bad-version file reads as none: updates go on.
  fs::create_directory(files.badVersionPath());
  // A folder at the bad-version name fails the regular-file read, and badVersion turns any read
  // failure into nullopt.
  EXPECT_FALSE(files.badVersion().has_value());
}

TEST_F(ProbationFilesTest, KeptBuildHasTheModeOfTheExecutable) {
  const std::string exe = dir.file("zelk-agent");
  writeAll(exe, "build 1.0");
  fs::permissions(exe, fs::perms(0750));
  // The copy must keep 0750, whether it is made by linking the same inode or by publishing a copy
  // with its exact mode.
  ASSERT_TRUE(files.keepBuild(exe));
  EXPECT_EQ(readAll(files.keptBuildPath()), "build 1.0");
  EXPECT_EQ(fs::status(files.keptBuildPath()).permissions(), fs::perms(0750));
  // On the link path the temporary name is renamed onto the kept name, so no `.tmp` is left beside
  // it.
  EXPECT_FALSE(fs::exists(files.keptBuildPath() + ".tmp"));
  // A kept build from an earlier install is replaced.
  writeAll(exe + "2", "build 2.0");
  fs::permissions(exe + "2", fs::perms(0700));
  // keepBuild first removes any old temporary name and then renames over the existing kept file,
  // so the kept build from the earlier call is replaced.
  ASSERT_TRUE(files.keepBuild(exe + "2"));
  EXPECT_EQ(readAll(files.keptBuildPath()), "build 2.0");
}

// ---- Install, rollback and the bad version, through installUpdate ----------

class ProbationInstall : public testkit::UpdateFixture {
 protected:
  void SetUp() override {
    UpdateFixture::SetUp();
    u.Probation = true;
    // An unusual mode on the executable makes it visible whether the kept build and the
    // rolled-back executable keep it.
    fs::permissions(exe, fs::perms(0750));
  }
  std::string runLogged(base::Status* result) {
    ::testing::internal::CaptureStderr();
    *result = u.installUpdate();
    return ::testing::internal::GetCapturedStderr();
  }
  ProbationFiles files{dir.file("update/")};
};

TEST_F(ProbationInstall, KeepsTheReplacedBuildAndMarksTheNewOne) {
  serveUpdate();
  ASSERT_TRUE(u.installUpdate());
  EXPECT_EQ(readAll(exe), newBinary);
  EXPECT_EQ(readAll(files.keptBuildPath()), oldBinary);
  EXPECT_EQ(fs::status(files.keptBuildPath()).permissions(), fs::perms(0750));
  // A fresh install starts at 0 starts, dated with the fixture's clock.
  EXPECT_EQ(files.readState(), (ProbationState{"1.0", "2.0", kNow, 0}));
  EXPECT_TRUE(strayFiles().empty());  // no .zelk-agent.old beside it
  EXPECT_EQ(successes, 1);
}

TEST_F(ProbationInstall, OffLeavesNothingBehind) {
  u.Probation = false;
  // The return value is ignored: with probation off the file only needs to exist, and the install
  // must not act on it.
  files.rememberBad("2.0");  // left by an earlier build: not read
  serveUpdate();
  ASSERT_TRUE(u.installUpdate());
  EXPECT_EQ(readAll(exe), newBinary);
  EXPECT_FALSE(fs::exists(files.keptBuildPath()));
  EXPECT_FALSE(fs::exists(files.statePath()));
  EXPECT_TRUE(strayFiles().empty());
}

// A build on probation that installs the next one keeps the build before
// it, which has proved itself, as the one to go back to.
TEST_F(ProbationInstall, AnInstallOnProbationKeepsTheEarlierBuild) {
  fs::create_directories(dir.file("update"));
  writeAll(files.keptBuildPath(), "build 0.9");
  ASSERT_TRUE(files.writeState({"0.9", "1.0", 5, 1}));
  serveUpdate();
  ASSERT_TRUE(u.installUpdate());
  EXPECT_EQ(readAll(files.keptBuildPath()), "build 0.9");
  // Only the state moves on to the new version: `from` stays 0.9, because 1.0 never left
  // probation.
  EXPECT_EQ(files.readState(), (ProbationState{"0.9", "2.0", kNow, 0}));
}

TEST_F(ProbationInstall, AFailedSwapLeavesTheStateAsItWas) {
  serveUpdate();
  // A failing start check makes the swap fail, so no probation state may be written.
  u.seams.swap.checkStarts = [](const std::string&) -> base::Status {
    return base::fail("exit status 2");
  };
  ASSERT_FALSE(u.installUpdate());
  EXPECT_EQ(readAll(exe), oldBinary);
  EXPECT_FALSE(files.readState().has_value());

  ASSERT_TRUE(files.writeState({"0.9", "1.0", 5, 1}));
  writeAll(files.keptBuildPath(), "build 0.9");
  ASSERT_FALSE(u.installUpdate());
  // The state of the build already on probation must stay untouched when the next install fails.
  EXPECT_EQ(files.readState(), (ProbationState{"0.9", "1.0", 5, 1}));
}

TEST_F(ProbationInstall, RollBackPutsTheKeptBuildBack) {
  serveUpdate();
  ASSERT_TRUE(u.installUpdate());
  auto state = files.readState();
  ASSERT_TRUE(state);
  // The fixture's swap hooks are passed so that the rollback runs the same start check as an
  // install.
  ASSERT_TRUE(rollBack(exe, files, *state, u.seams.swap));
  EXPECT_EQ(readAll(exe), oldBinary);
  // The kept build kept 0750, so the executable put back has it again.
  EXPECT_EQ(fs::status(exe).permissions(), fs::perms(0750));
  EXPECT_EQ(files.badVersion(), "2.0");
  EXPECT_FALSE(files.readState().has_value());
  EXPECT_FALSE(fs::exists(files.keptBuildPath()));
  EXPECT_TRUE(strayFiles().empty());
}

TEST_F(ProbationInstall, RollBackFailures) {
  const ProbationState s{"1.0", "2.0", kNow, 3};
  fs::create_directories(dir.file("update"));

  // Nothing kept: the build on probation runs on, without probation.
  ASSERT_TRUE(files.writeState(s));
  // With no kept file, reading it fails after the folder checks pass, so the state is cleared and
  // the error carries the "rollback: " prefix.
  auto st = rollBack(exe, files, s, u.seams.swap);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text().rfind("rollback: ", 0), 0u) << st.error().text();
  EXPECT_FALSE(files.readState().has_value());
  EXPECT_EQ(readAll(exe), oldBinary);

  // A kept build that does not start: nothing swapped, the state stays for
  // the next try, and the bad version is remembered already.
  ASSERT_TRUE(files.writeState(s));
  writeAll(files.keptBuildPath(), "kept");
  u.seams.swap.checkStarts = [](const std::string&) -> base::Status {
    return base::fail("exit status 1");
  };
  // The swap fails after rememberBad has run, so "2.0" is already marked bad while the state stays
  // for the next start.
  st = rollBack(exe, files, s, u.seams.swap);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), "new executable failed to start: exit status 1");
  EXPECT_EQ(readAll(exe), oldBinary);
  EXPECT_EQ(files.readState(), s);
  EXPECT_EQ(files.badVersion(), "2.0");

  // An update folder others may write to: whatever is kept there could be
  // theirs, and is neither run nor put in place.
  files.forgetBad();
  // A world-writable update folder fails unsafeFolderReason before anything is read or remembered,
  // so no bad version is written.
  fs::permissions(dir.file("update"), fs::perms(0777));
  st = rollBack(exe, files, s, u.seams.swap);
  // The mode is put back before any assertion can end the test, so the cleanup and the later
  // checks see a normal folder.
  fs::permissions(dir.file("update"), fs::perms(0755));
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text().rfind("rollback: folder " + files.folder().string(), 0), 0u)
      << st.error().text();
  EXPECT_EQ(readAll(exe), oldBinary);
  EXPECT_FALSE(files.readState().has_value());
  EXPECT_FALSE(files.badVersion().has_value());
}

TEST_F(ProbationInstall, ARecordOfferingTheBadVersionIsSkipped) {
  const struct {
    const char* name;
    std::string offered;
    bool probation;
    std::vector<std::string> log;
    bool installed;
    bool badKept;
  } cases[] = {
      {"the bad version",
       "2.0",
       true,
       {"Update skipped: version 2.0 was rolled back on this machine (remembered in " +
        files.badVersionPath() + ")"},
       false,
       true},
      {"another version", "3.0", true, {}, true, false},
      {"the running version", "1.0", true, {}, false, false},
      {"rollback off", "2.0", false, {}, true, true},
  };
  // Each case resets the executable, the folder and the bad-version file, so no case depends on
  // what an earlier one installed or removed.
  for (const auto& c : cases) {
    writeAll(exe, oldBinary);
    fs::create_directories(dir.file("update"));
    ASSERT_TRUE(files.rememberBad("2.0"));
    u.Probation = c.probation;
    serveUpdate(c.offered);
    requests.clear();
    base::Status st;
    const std::string log = runLogged(&st);
    ASSERT_TRUE(st) << c.name << ": " << st.error().text();
    EXPECT_EQ(testsupport::logMessages(log), c.log) << c.name;
    EXPECT_EQ(readAll(exe) == newBinary, c.installed) << c.name;
    // The bad-version file is expected to remain only when the offered version is the bad one or
    // probation is off.
    EXPECT_EQ(files.badVersion().has_value(), c.badKept) << c.name;
    if (!c.installed) {
      // A skipped install fetches only the update record and never downloads the build.
      EXPECT_EQ(requests, std::vector<std::string>{recordUrl()}) << c.name;
    }
  }
}

}  // namespace
}  // namespace update
