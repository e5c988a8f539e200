#include "update/probation.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/json_read.h"
#include "platform/file_status.h"
#include "platform/files.h"
#include "update/download.h"
#include "update/quote.h"
#include "update/state_file.h"

namespace update {
namespace {

// The state file is a few dozen bytes; anything much larger is not ours.
constexpr size_t kMaxProbationFileBytes = 4096;

const nlohmann::json* stateMember(const nlohmann::json& o, const char* key) {
  auto it = o.find(key);
  return it == o.end() ? nullptr : &*it;
}

}  // namespace

std::string formatProbation(const ProbationState& s) {
  const nlohmann::json j = {
      {"from", s.from}, {"to", s.to}, {"since", s.sinceUnix}, {"starts", s.starts}};
  // A version that is not UTF-8 is written with U+FFFD rather than throwing.
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

base::Result<ProbationState> parseProbation(std::string_view text) {
  auto j = base::parseJson(text);
  if (!j) return base::fail(j.error());
  if (!j->is_object()) return base::fail("not a JSON object");
  const auto* from = stateMember(*j, "from");
  const auto* to = stateMember(*j, "to");
  const auto* since = stateMember(*j, "since");
  const auto* starts = stateMember(*j, "starts");
  if (!from || !from->is_string() || !to || !to->is_string()) {
    return base::fail("from and to must be strings");
  }
  if (!since || !since->is_number_integer()) return base::fail("since must be an integer");
  if (!starts || !starts->is_number_integer() || starts->get<int64_t>() < 0 ||
      starts->get<int64_t>() > 1000000) {
    return base::fail("starts must be a small count");
  }
  ProbationState s;
  s.from = from->get<std::string>();
  s.to = to->get<std::string>();
  s.sinceUnix = since->get<int64_t>();
  s.starts = static_cast<int>(starts->get<int64_t>());
  return s;
}

StartDecision decideStart(const std::optional<ProbationState>& state,
                          std::string_view runningVersion) {
  // A state about another version is left from an install that never got
  // to run (the swap failed or the process ended before it), or the
  // executable was replaced by hand: it does not describe this build.
  if (!state || state->to != runningVersion) return {};
  StartDecision d;
  d.state = *state;
  d.state.starts = state->starts + 1;
  d.step = d.state.starts >= kMaxProbationStarts ? StartStep::kRollBack : StartStep::kCount;
  return d;
}

ProbationFiles::ProbationFiles(std::filesystem::path updateFolder)
    : folder_(std::move(updateFolder)) {}

std::string ProbationFiles::keptBuildPath() const { return folder_ / kKeptBuildFile; }
std::string ProbationFiles::statePath() const { return folder_ / kProbationFile; }
std::string ProbationFiles::badVersionPath() const { return folder_ / kBadVersionFile; }

std::optional<ProbationState> ProbationFiles::readState(std::string* damaged) const {
  // A small regular file only: a FIFO or a link to a device planted there
  // must not hold or swell the start-up.
  auto text = platform::readRegularFile(statePath(), kMaxProbationFileBytes);
  if (!text && text.error().kind() == base::ErrorKind::kNotFound) return std::nullopt;
  base::Result<ProbationState> s =
      text ? parseProbation(*text) : base::Result<ProbationState>(base::fail(text.error()));
  if (s) return *s;
  // Reading a damaged file as "on probation" could put back a build for no
  // reason; reading it as "not on probation" leaves the agent as it would
  // be without rollback, which is the safe side.
  if (damaged) *damaged = s.error().text();
  (void)platform::removePath(statePath());
  return std::nullopt;
}

base::Status ProbationFiles::writeState(const ProbationState& s) const {
  return platform::publishFile(statePath(), formatProbation(s), 0644);
}

void ProbationFiles::clearState() const { (void)platform::removePath(statePath()); }

std::optional<std::string> ProbationFiles::badVersion() const {
  auto text = platform::readRegularFile(badVersionPath(), kMaxProbationFileBytes);
  if (!text) return std::nullopt;
  return *text;
}

base::Status ProbationFiles::rememberBad(std::string_view version) const {
  return platform::publishFile(badVersionPath(), version, 0644);
}

void ProbationFiles::forgetBad() const { (void)platform::removePath(badVersionPath()); }

base::Status ProbationFiles::keepBuild(const std::string& exePath) const {
  const std::string kept = keptBuildPath();
  const std::string tmp = kept + ".tmp";
  (void)platform::removePath(tmp);
  // A hard link shares the inode, mode bits included, and costs nothing;
  // the swap that follows moves a new inode to the executable's path and
  // leaves this one alone.
  if (!platform::linkPath(exePath, tmp)) {
    auto st = platform::fileStatus(exePath);
    if (!st) return base::fail(st.error());
    auto data = platform::readRegularFile(exePath, kMaxExecutableBytes);
    if (!data) return base::fail(data.error());
    return platform::publishFile(kept, *data, st->mode & 0777, /*exactMode=*/true);
  }
  if (auto r = platform::renamePath(tmp, kept); !r) {
    (void)platform::removePath(tmp);
    return r;
  }
  (void)platform::syncDir(folder_.string());
  return {};
}

bool onProbation(const std::filesystem::path& updateFolder) {
  auto text =
      platform::readRegularFile((updateFolder / kProbationFile).string(), kMaxProbationFileBytes);
  return text && parseProbation(*text).has_value();
}

base::Status rollBack(const std::string& exePath, const ProbationFiles& files,
                      const ProbationState& state, const SwapHooks& hooks) {
  // The kept build is about to be run (its start check) and put in the
  // agent's place: only from folders nobody else may write to, the same
  // rule an install follows for the executable's folder.
  for (const std::string& dir : {platform::dirName(exePath), files.folder().string()}) {
    auto st = platform::fileStatus(dir);
    std::optional<std::string> why;
    if (!st) {
      why = st.error().text();
    } else {
      why = unsafeFolderReason(dir, *st, platform::effectiveUserId());
    }
    if (why) {
      files.clearState();
      return base::fail("rollback: " + *why);
    }
  }
  auto kept = platform::readRegularFile(files.keptBuildPath(), kMaxExecutableBytes);
  if (!kept) {
    // Nothing to go back to: the build on probation runs on as it would
    // without rollback.
    files.clearState();
    return base::wrap(kept.error(), "rollback");
  }
  // Remembered first: should the process end between here and the swap,
  // the next start of the bad build rolls back again, and the update loop
  // of the restored one never installs it meanwhile.
  (void)files.rememberBad(state.to);
  SwapErrors swapped = replaceExecutable(exePath, *kept, hooks);
  if (swapped.repair) {
    return base::failf("update and recovery errors: {} {}",
                       quoteEscapingControls(swapped.swap ? swapped.swap->text() : ""),
                       quoteEscapingControls(swapped.repair->text()));
  }
  // The state stays: the next start (or the next time limit) tries again.
  if (swapped.swap) return base::fail(*swapped.swap);
  files.clearState();
  (void)platform::removePath(files.keptBuildPath());
  return {};
}

}  // namespace update
