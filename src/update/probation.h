// Probation of a newly installed build: the install keeps the build it
// replaces in the update folder and notes which version replaced which, and
// when. The new build counts its starts there and leaves probation at its
// first heartbeat that the manager answers with success; a build that never
// gets that far is rolled back to the kept one, and its version is
// remembered as bad so that the update loop does not install it again.
//
// Files in the update folder (all published with platform::publishFile and
// read back as small regular files):
//   previous-build  the executable the last install replaced, with its mode
//   probation       the state of the build on probation (JSON, see below)
//   bad-version     the version last rolled back, exactly as offered
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "update/replace.h"

namespace update {

inline constexpr char kKeptBuildFile[] = "previous-build";
inline constexpr char kProbationFile[] = "probation";
inline constexpr char kBadVersionFile[] = "bad-version";

// Starts of `start` on probation after which the build is rolled back
// (the third start does not run: it puts the kept build back).
inline constexpr int kMaxProbationStarts = 3;

struct ProbationState {
  std::string from;       // version of the kept build
  std::string to;         // version on probation
  int64_t sinceUnix = 0;  // when the install put it in place, Unix seconds
  int starts = 0;         // starts of `start` so far

  bool operator==(const ProbationState&) const = default;
};

// The state as the file holds it: one JSON object
//   {"from":"1.0","to":"2.0","since":1714538096,"starts":1}
// and back. Parsing fails on anything else (not JSON, a member missing or
// of another type, a negative count). Pure.
std::string formatProbation(const ProbationState& s);
base::Result<ProbationState> parseProbation(std::string_view text);

// What a start of `start` does about probation. Pure.
enum class StartStep {
  kNone,      // no state, or the state is about another build: run as usual
  kCount,     // on probation: publish `state` (starts counted) and run
  kRollBack,  // the kMaxProbationStarts-th start: put the kept build back
};
struct StartDecision {
  StartStep step = StartStep::kNone;
  ProbationState state;  // with this start counted
};
StartDecision decideStart(const std::optional<ProbationState>& state,
                          std::string_view runningVersion);

// The update folder's probation files. A damaged or unreadable state file
// never stops the agent: it reads as "not on probation" (the build runs as
// it would without rollback) and is removed; an unreadable bad-version file
// reads as "none". Not thread-safe for one folder: callers serialise writes.
class ProbationFiles {
 public:
  explicit ProbationFiles(std::filesystem::path updateFolder);

  const std::filesystem::path& folder() const { return folder_; }
  std::string keptBuildPath() const;
  std::string statePath() const;
  std::string badVersionPath() const;

  // The state, or nullopt when there is none or it cannot be read or
  // parsed (then `damaged`, when given, receives why, and the file is
  // removed so the next start does not trip over it again).
  std::optional<ProbationState> readState(std::string* damaged = nullptr) const;
  base::Status writeState(const ProbationState& s) const;
  void clearState() const;

  std::optional<std::string> badVersion() const;
  base::Status rememberBad(std::string_view version) const;
  void forgetBad() const;

  // Keeps the executable at `exePath` as the kept build: a hard link when
  // the folders share a file system, otherwise a copy with its mode bits,
  // published whole (never half a build at the name).
  base::Status keepBuild(const std::string& exePath) const;

 private:
  std::filesystem::path folder_;
};

// Whether the update folder holds a readable probation state, i.e. a build
// installed there has not yet had a heartbeat answered. Reads only; does
// not remove a damaged file. Thread-safe.
bool onProbation(const std::filesystem::path& updateFolder);

// Puts the kept build back at `exePath` with the same swap as an install
// (replaceExecutable, its start check included), after remembering
// `state.to` as bad; then clears the state and removes the kept file.
// Refuses when the executable's folder or the update folder belongs to
// another user than this process's or root, or its group or others may
// write there (unsafeFolderReason): the kept build could then be anyone's.
// Errors: "rollback: <why>" for such a folder or a kept build that cannot
// be read, after which the state is cleared (the build on probation runs
// on as without rollback); the swap error, or "update and recovery errors:
// %q %q", after which the state stays for the next try. Not thread-safe
// with an install.
base::Status rollBack(const std::string& exePath, const ProbationFiles& files,
                      const ProbationState& state, const SwapHooks& hooks = {});

}  // namespace update
