#include "cmd/updater.h"

#include <exception>

#include "base/build_config.h"
#include "base/log.h"
#include "base/outside_text.h"
#include "cmd/restart.h"
#include "cmd/task_gate.h"
#include "metrics/agent_metrics.h"

namespace cmd {
namespace {

update::UpdateSettings makeUpdater() {
  update::UpdateSettings u;
  u.CurrentVersion = buildcfg::kVersion;
  u.ApiURL = buildcfg::kApiUrl;
  u.CmdName = "zelk-agent";
  u.BinURL = buildcfg::kBinUrl;
  u.DiffURL = buildcfg::kDiffUrl;
  u.Dir = "update/";
  u.ForceCheck = true;
  u.CheckTime = 0;
  u.RandomizeTime = 0;
  u.RecordKey = std::string(buildcfg::kUpdatePublicKeyDer);
  u.Probation = buildcfg::kProbationSeconds > 0;
  // The task in flight is pushed before the process image is replaced; the
  // restart's lines go to standard output.
  u.OnSuccessfulUpdate = [] {
    restartAfterTask(taskGate(), kRestartDrainLimit, [] { restart(base::stdoutOutput()); });
  };
  return u;
}

// One run; whatever escapes it (memory exhaustion reading a large
// executable, a bug) fails that run only, so the next period tries again.
base::Status runOnce(const std::function<base::Status()>& run) {
  try {
    return run();
  } catch (const std::exception& e) {
    return base::fail(e.what());
  } catch (...) {
    return base::fail("unknown exception");
  }
}

}  // namespace

update::UpdateSettings& updater() {
  static update::UpdateSettings record = makeUpdater();
  return record;
}

void runUpdateLoop(std::chrono::milliseconds period, const std::function<base::Status()>& run,
                   const std::function<bool()>& keepGoing, Clock& clock) {
  runTicker(
      period,
      [&] {
        const base::Status st = runOnce(run);
        metrics::recordUpdateCheck(st.has_value());
        if (!st) {
          base::logf("Fail to update: {}", base::quoteOutside(st.error().text()));
        }
        return !keepGoing || keepGoing();
      },
      clock);
}

void updateLoop() {
  update::UpdateSettings& u = updater();
  runUpdateLoop(std::chrono::seconds(buildcfg::kUpdatePeriodSeconds), [&u] {
    std::lock_guard lock(updateRunMutex());
    return u.checkForUpdate();
  });
}

std::mutex& updateRunMutex() {
  static std::mutex mu;
  return mu;
}

}  // namespace cmd
