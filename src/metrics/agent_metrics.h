// The agent's own metrics, and the one switch that turns them on.
//
// Recording is off unless the process calls enableAgentMetrics() (start does
// so when ZELK_METRICS_ADDR is set): until then every record function below
// returns at once and nothing is kept. Once on, the record functions are
// thread-safe and cheap (an atomic, or a histogram's short lock), so the
// loops call them inline; rendering happens on the scraper's thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "metrics/registry.h"

namespace metrics {

// Wall-clock time as Unix seconds (fractions kept); a seam for tests.
using WallClock = std::function<double()>;
double unixSecondsNow();

// The manager operations whose durations are kept.
enum class MgrOp { kHeartbeat, kPull, kPush };

// Every metric of the agent, registered at construction (names and meanings
// are listed in the README). Thread-safe, like its members.
class AgentMetrics {
 public:
  AgentMetrics(std::string_view version, std::string_view platformKey,
               WallClock clock = unixSecondsNow);

  void heartbeat(bool ok);
  // A pull that brought a task, or none (none on offer, or a failed pull).
  void taskPulled(bool gotTask);
  // A task run to its end: its status (2 finished, 3 failed), its score and
  // how long the generation took.
  void taskRun(int64_t status, int64_t score, double generationSeconds);
  void taskPushed(bool ok);
  void managerRequest(MgrOp op, double seconds);
  void updateCheck(bool ok);
  void probation(bool on);

  std::string render() const { return registry_.render(); }

 private:
  WallClock clock_;
  Registry registry_;
  Counter *heartbeatsOk_, *heartbeatsFailed_;
  Gauge* lastHeartbeatOk_;
  Counter *pullsTask_, *pullsNone_;
  Counter *tasksFinished_, *tasksFailed_;
  Gauge* lastScore_;
  Histogram* generation_;
  Counter *pushesOk_, *pushFailures_;
  Histogram *mgrHeartbeat_, *mgrPull_, *mgrPush_;
  Counter *updatesOk_, *updatesFailed_;
  Gauge* lastUpdateCheck_;
  Gauge* probation_;
};

// Turns recording on for the rest of the process and returns the metrics the
// record functions update from now on. Call once, before the loops start.
AgentMetrics& enableAgentMetrics(std::string_view version, std::string_view platformKey);

// The enabled metrics, or null while recording is off. Thread-safe.
AgentMetrics* agentMetrics();

// The record functions of the loops: no-ops while recording is off.
void recordHeartbeat(bool ok);
void recordTaskPulled(bool gotTask);
void recordTaskRun(int64_t status, int64_t score, double generationSeconds);
void recordTaskPushed(bool ok);
void recordUpdateCheck(bool ok);
// Whether the running build is on probation (0 until someone says so). Also
// taken while recording is off: metrics enabled later start from it.
void recordProbation(bool on);

// Times one manager request from construction to destruction.
class MgrRequestTimer {
 public:
  explicit MgrRequestTimer(MgrOp op) : op_(op), began_(std::chrono::steady_clock::now()) {}
  ~MgrRequestTimer();
  MgrRequestTimer(const MgrRequestTimer&) = delete;
  MgrRequestTimer& operator=(const MgrRequestTimer&) = delete;

 private:
  MgrOp op_;
  std::chrono::steady_clock::time_point began_;
};

// Seconds since `began` on the steady clock.
double secondsSince(std::chrono::steady_clock::time_point began);

}  // namespace metrics
