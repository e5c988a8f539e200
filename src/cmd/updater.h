// The process's one update settings record and the update loop.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>

#include "cmd/ticker.h"
#include "update/update_settings.h"

namespace cmd {

// The record, built on first use from the build settings: CurrentVersion,
// ApiURL, BinURL and DiffURL from the version and update URLs of the build,
// CmdName "zelk-agent", Dir "update/", ForceCheck on, CheckTime and
// RandomizeTime 0, RecordKey the build's release key (ZELK_UPDATE_PUBKEY,
// empty when none was given), OnSuccessfulUpdate = restart once the task in
// flight has been pushed (restartAfterTask with taskGate()), Probation on
// unless the build's probation time is 0. Only the update loop uses it
// after start-up.
update::UpdateSettings& updater();

// Runs `run` once a period, the first time one period after the call; a
// failed run is logged as "Fail to update: <err>", and so is an exception
// thrown by a run, which ends that run only. Runs never overlap; a run
// that outlasts the period is followed at once by the next, and further
// missed ticks are dropped. Returns only when `keepGoing` (checked after each
// run) says so; the agent's loop never returns.
void runUpdateLoop(std::chrono::milliseconds period, const std::function<base::Status()>& run,
                   const std::function<bool()>& keepGoing = {}, Clock& clock = steadyClock());

// The agent's update loop: runUpdateLoop with the build's period, running
// updater().checkForUpdate() under updateRunMutex(). Never returns; start()
// runs it on a thread of its own.
void updateLoop();

// Held by each update run and by the probation watcher while either
// changes the executable or the update folder's probation files.
std::mutex& updateRunMutex();

}  // namespace cmd
