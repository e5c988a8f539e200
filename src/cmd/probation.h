// Probation of a newly installed build in the running agent: the start that
// counts, the time limit, the heartbeat that ends it and the rollback to the
// kept build (the files and the decisions are update/probation.h's).
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

namespace cmd {

// The update folder beside the running executable ("update/" as the
// updater's Dir says), or "" when the executable's path is unknown.
std::string updateFolder();

// At a start of `start`, before the dependency check. With the build
// setting kProbationSeconds at 0 it does nothing. Otherwise, when the update
// folder says this build is on probation, counts the start and watches the
// time limit on a thread of its own; on the kMaxProbationStarts-th start it
// puts the kept build back instead ("Update rollback: ..." in the log) and
// restarts into it, returning only when that fails (the build then runs on
// as one without probation). A state left for another version is dropped.
// Call once, from the thread that runs start-up.
void probationAtStart();

// The heartbeat loop's report of a heartbeat the manager answered with
// success: ends probation (the watcher clears the state). Cheap and
// thread-safe; a no-op when not on probation.
void probationHeartbeatAnswered();

// Whether this process runs a build on probation that has neither passed
// nor begun its rollback. Thread-safe.
bool onProbationNow();

// The time limit of one process on probation, between the heartbeat loop
// (answered) and the watcher (waitOutcome). Thread-safe.
class ProbationWatch {
 public:
  enum class Outcome { kPassed, kTimedOut };
  void begin();     // this process runs a build on probation
  void answered();  // a heartbeat was answered with success
  bool active();    // begun, and neither passed nor timed out
  // Waits until a heartbeat is answered or `deadline` passes, whichever
  // comes first; after it the watch is no longer active, and a heartbeat
  // answered later changes nothing.
  Outcome waitOutcome(std::chrono::steady_clock::time_point deadline);

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool active_ = false;
  bool answered_ = false;
};

}  // namespace cmd
