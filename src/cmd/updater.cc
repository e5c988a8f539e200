#include "cmd/updater.h"

#include <exception>
#include <thread>

#include "base/log.h"
#include "base/outside_text.h"
#include "build_config.h"
#include "cmd/restart.h"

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
  u.RecordKey.assign(buildcfg::kUpdatePublicKeyDer, sizeof(buildcfg::kUpdatePublicKeyDer) - 1);
  u.OnSuccessfulUpdate = restart;
  return u;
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
        if (auto st = run(); !st) base::logf("Fail to update: {}", base::quoteOutside(st.error().text()));
        return !keepGoing || keepGoing();
      },
      clock);
}

void startUpdateLoop() {
  update::UpdateSettings& u = updater();
  std::thread([&u] {
    try {
      runUpdateLoop(std::chrono::seconds(buildcfg::kUpdatePeriodSeconds),
                    [&u] { return u.checkForUpdate(); });
    } catch (const std::exception& e) {
      base::logf("update loop stopped: {}", e.what());
    } catch (...) {
      base::logMsg("update loop stopped");
    }
  }).detach();
}

}  // namespace cmd
