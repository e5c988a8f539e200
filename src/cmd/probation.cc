#include "cmd/probation.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>

#include <fmt/format.h>

#include "base/build_config.h"
#include "base/log.h"
#include "base/output.h"
#include "base/outside_text.h"
#include "cmd/loop_thread.h"
#include "cmd/restart.h"
#include "cmd/task_gate.h"
#include "cmd/updater.h"
#include "metrics/agent_metrics.h"
#include "platform/executable.h"
#include "platform/files.h"
#include "update/probation.h"

namespace cmd {
namespace {

ProbationWatch& probationWatch() {
  static ProbationWatch w;
  return w;
}

constexpr EscapePolicy kEndProbationWatch{
    .then = EscapePolicy::Then::kEndThread,
    .label = "probation watch stopped",
    .unknownLine = "probation watch stopped",
};

// Puts the kept build back and restarts into it; returns when either fails.
// `restartNow` is the restart itself (at start-up there is no task in
// flight to wait for).
void rollBackAndRestart(const std::string& exe, const update::ProbationState& state,
                        const std::string& cause, const std::function<void()>& restartNow) {
  const update::ProbationFiles files(updateFolder());
  if (auto st = update::rollBack(exe, files, state); !st) {
    base::logf("Update rollback failed: version {} stays, {}: {}", base::quoteOutside(state.to),
               cause, base::quoteOutside(st.error().text()));
    return;
  }
  base::logf("Update rollback: version {} replaced by the kept version {}, {}",
             base::quoteOutside(state.to), base::quoteOutside(state.from), cause);
  restartNow();
}

void restartFromStdout() { restart(base::stdoutOutput()); }

// The watcher's thread: waits for a heartbeat answered with success or the
// time limit. Either way the files are changed under the update loop's
// lock, so that an install running meanwhile is never mixed with them.
void watchProbation(std::string exe, update::ProbationState state,
                    std::chrono::steady_clock::time_point deadline) {
  const bool answered = probationWatch().waitOutcome(deadline) == ProbationWatch::Outcome::kPassed;
  std::lock_guard updating(updateRunMutex());
  const update::ProbationFiles files(updateFolder());
  if (answered) {
    // The kept build stays: an operator may still put it back by hand, and
    // the next install replaces it.
    auto now = files.readState();
    if (now && now->to == state.to) files.clearState();
    base::logf("Update probation passed: version {} reached the manager",
               base::quoteOutside(state.to));
    return;
  }
  // An install that ran meanwhile may have put another build on probation.
  auto now = files.readState();
  if (!now || now->to != state.to) return;
  rollBackAndRestart(exe, *now,
                     fmt::format("no successful heartbeat within {}s", buildcfg::kProbationSeconds),
                     [] { restartAfterTask(taskGate(), kRestartDrainLimit, restartFromStdout); });
}

}  // namespace

std::string updateFolder() {
  auto exe = platform::executablePath();
  if (!exe) return "";
  return platform::joinPath(platform::dirName(*exe), updater().Dir);
}

void probationAtStart() {
  if (buildcfg::kProbationSeconds <= 0) return;
  auto exe = platform::executablePath();
  if (!exe) return;
  const update::ProbationFiles files(updateFolder());
  std::string damaged;
  auto state = files.readState(&damaged);
  if (!damaged.empty()) {
    base::logf("Update probation: ignoring the damaged file {}: {}", files.statePath(),
               base::quoteOutside(damaged));
  }
  const update::StartDecision d = update::decideStart(state, buildcfg::kVersion);
  switch (d.step) {
    case update::StartStep::kNone:
      if (state) files.clearState();
      return;
    case update::StartStep::kRollBack:
      rollBackAndRestart(
          *exe, d.state,
          fmt::format("started {} times without a successful heartbeat", d.state.starts),
          restartFromStdout);
      return;
    case update::StartStep::kCount: break;
  }
  // Not counted when the file cannot be written: the time limit still holds.
  (void)files.writeState(d.state);
  probationWatch().begin();
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(buildcfg::kProbationSeconds);
  startLoopThread([exe = *exe, state = d.state, deadline] { watchProbation(exe, state, deadline); },
                  kEndProbationWatch);
}

void probationHeartbeatAnswered() { probationWatch().answered(); }

bool onProbationNow() { return probationWatch().active(); }

void ProbationWatch::begin() {
  std::lock_guard lock(mu_);
  active_ = true;
  answered_ = false;
  metrics::recordProbation(true);
}

void ProbationWatch::answered() {
  std::lock_guard lock(mu_);
  if (!active_) return;
  answered_ = true;
  metrics::recordProbation(false);
  cv_.notify_all();
}

bool ProbationWatch::active() {
  std::lock_guard lock(mu_);
  return active_ && !answered_;
}

ProbationWatch::Outcome ProbationWatch::waitOutcome(
    std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mu_);
  cv_.wait_until(lock, deadline, [this] { return answered_; });
  active_ = false;
  return answered_ ? Outcome::kPassed : Outcome::kTimedOut;
}

}  // namespace cmd
