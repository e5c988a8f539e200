/*
 * Registers every metric of the agent in one Registry and routes the loops' reports to it through
 * a process-wide pointer. The constructor creates each counter, gauge and histogram up front, so
 * every series renders at zero before anything happens, and keeps raw pointers that the member
 * methods only bump. The free record functions load the pointer and return while it is null, which
 * it stays until enableAgentMetrics publishes the one instance. Probation also lives in its own
 * atomic, so a value reported while off reaches metrics enabled later.
 */
#include "metrics/agent_metrics.h"

#include <atomic>
#include <memory>

namespace metrics {
namespace {

// A generation runs from seconds to the client's one-hour ceiling.
const std::vector<double> kGenerationBounds = {0.5, 1,   2.5, 5,   10,   20,  30,
                                               60,  120, 300, 600, 1200, 3600};
// A manager request is one exchange of up to four tries of at most 120 s.
const std::vector<double> kMgrBounds = {0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1,
                                        2.5,  5,     10,   30,  60,   120, 480};

// Null until enableAgentMetrics stores the instance with release; readers load with acquire, so a
// thread that sees the pointer also sees the fully built metrics.
std::atomic<AgentMetrics*> gEnabled{nullptr};
// Kept while recording is off too, so that metrics enabled later start from it.
std::atomic<bool> gProbation{false};

}  // namespace

double unixSecondsNow() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The steady clock keeps durations right even when the wall clock is stepped.
double secondsSince(std::chrono::steady_clock::time_point began) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
}

// All registration happens here, before the instance can be rendered, as Registry requires. The
// stored pointers stay valid while the children vectors grow, because each metric sits in its own
// unique_ptr allocation owned by registry_.
AgentMetrics::AgentMetrics(std::string_view version, std::string_view platformKey, WallClock clock)
    : clock_(std::move(clock)) {
  Registry& r = registry_;
  r.gauge("zelk_agent_build_info", "The running build: always 1, with its version and platform.",
          {{"version", std::string(version)}, {"platform", std::string(platformKey)}})
      .set(1);
  r.gauge("zelk_agent_start_time_seconds", "When the agent started, in Unix seconds.")
      .set(clock_());

  // Both outcomes share one name and help, so the registry groups them as two children of one
  // family, told apart by the outcome label.
  const std::string hb = "zelk_agent_heartbeats_total";
  const std::string hbHelp = "Heartbeats sent to the manager, by outcome.";
  heartbeatsOk_ = &r.counter(hb, hbHelp, {{"outcome", "success"}});
  heartbeatsFailed_ = &r.counter(hb, hbHelp, {{"outcome", "failure"}});
  lastHeartbeatOk_ = &r.gauge("zelk_agent_last_heartbeat_success_timestamp_seconds",
                              "When the manager last accepted a heartbeat, in Unix seconds; "
                              "0 before the first.");

  pullsTask_ = &r.counter("zelk_agent_tasks_pulled_total", "Tasks pulled from the manager.");
  pullsNone_ = &r.counter("zelk_agent_task_pulls_empty_total",
                          "Pulls that brought no task (none on offer, or the pull failed).");
  const std::string run = "zelk_agent_tasks_run_total";
  const std::string runHelp = "Tasks run on the model server, by the status they are pushed with.";
  tasksFinished_ = &r.counter(run, runHelp, {{"status", "finished"}});
  tasksFailed_ = &r.counter(run, runHelp, {{"status", "failed"}});
  pushesOk_ = &r.counter("zelk_agent_tasks_pushed_total", "Task results the manager accepted.");
  pushFailures_ =
      &r.counter("zelk_agent_task_push_failures_total", "Task results that could not be pushed.");
  lastScore_ =
      &r.gauge("zelk_agent_last_task_score", "Score of the last task run (0 for a failed one).");
  generation_ =
      &r.histogram("zelk_agent_generation_duration_seconds",
                   "Time the model server took to answer a task's prompt.", kGenerationBounds);

  const std::string mgr = "zelk_agent_manager_request_duration_seconds";
  const std::string mgrHelp =
      "Duration of requests to the manager, retries included, by operation.";
  mgrHeartbeat_ = &r.histogram(mgr, mgrHelp, kMgrBounds, {{"operation", "heartbeat"}});
  mgrPull_ = &r.histogram(mgr, mgrHelp, kMgrBounds, {{"operation", "pull"}});
  mgrPush_ = &r.histogram(mgr, mgrHelp, kMgrBounds, {{"operation", "push"}});

  const std::string up = "zelk_agent_update_checks_total";
  const std::string upHelp = "Update checks, by outcome.";
  updatesOk_ = &r.counter(up, upHelp, {{"outcome", "success"}});
  updatesFailed_ = &r.counter(up, upHelp, {{"outcome", "failure"}});
  lastUpdateCheck_ = &r.gauge("zelk_agent_last_update_check_timestamp_seconds",
                              "When the last update check ended, in Unix seconds; "
                              "0 before the first.");
  // Starts at 0; enableAgentMetrics then copies the remembered probation state into it.
  probation_ = &r.gauge("zelk_agent_on_probation",
                        "1 while the running build is on probation after an update, else 0.");
}

// A failed heartbeat moves no timestamp, so the gauge keeps the time of the last success.
void AgentMetrics::heartbeat(bool ok) {
  if (ok) {
    heartbeatsOk_->inc();
    lastHeartbeatOk_->set(clock_());
  } else {
    heartbeatsFailed_->inc();
  }
}

void AgentMetrics::taskPulled(bool gotTask) { (gotTask ? pullsTask_ : pullsNone_)->inc(); }

// Only status 2 counts as finished; 3 or any other value counts as failed. The score gauge is
// overwritten on every run, and the duration is observed whatever the status.
void AgentMetrics::taskRun(int64_t status, int64_t score, double generationSeconds) {
  (status == 2 ? tasksFinished_ : tasksFailed_)->inc();
  lastScore_->set(static_cast<double>(score));
  generation_->observe(generationSeconds);
}

void AgentMetrics::taskPushed(bool ok) { (ok ? pushesOk_ : pushFailures_)->inc(); }

// There is no default case: a value outside the three enumerators records nothing.
void AgentMetrics::managerRequest(MgrOp op, double seconds) {
  switch (op) {
    case MgrOp::kHeartbeat: mgrHeartbeat_->observe(seconds); break;
    case MgrOp::kPull: mgrPull_->observe(seconds); break;
    case MgrOp::kPush: mgrPush_->observe(seconds); break;
  }
}

void AgentMetrics::updateCheck(bool ok) {
  (ok ? updatesOk_ : updatesFailed_)->inc();
  lastUpdateCheck_->set(clock_());
}

void AgentMetrics::probation(bool on) { probation_->set(on ? 1 : 0); }

// The function-local static is built once, thread-safely; later calls return the same instance and
// their arguments go unused.
AgentMetrics& enableAgentMetrics(std::string_view version, std::string_view platformKey) {
  // Lives as long as the process: the loops may record until it exits.
  static AgentMetrics* const metrics = new AgentMetrics(version, platformKey);
  // The remembered probation state goes in before the pointer is published, so the first reader
  // already sees it.
  metrics->probation(gProbation.load());
  gEnabled.store(metrics, std::memory_order_release);
  return *metrics;
}

AgentMetrics* agentMetrics() { return gEnabled.load(std::memory_order_acquire); }

// Each record function below loads the pointer once and returns at once while it is null.
void recordHeartbeat(bool ok) {
  if (AgentMetrics* m = agentMetrics()) m->heartbeat(ok);
}
void recordTaskPulled(bool gotTask) {
  if (AgentMetrics* m = agentMetrics()) m->taskPulled(gotTask);
}
void recordTaskRun(int64_t status, int64_t score, double generationSeconds) {
  if (AgentMetrics* m = agentMetrics()) m->taskRun(status, score, generationSeconds);
}
void recordTaskPushed(bool ok) {
  if (AgentMetrics* m = agentMetrics()) m->taskPushed(ok);
}
void recordUpdateCheck(bool ok) {
  if (AgentMetrics* m = agentMetrics()) m->updateCheck(ok);
}
void recordProbation(bool on) {
  // Stored first, even while off, so a later enableAgentMetrics can pick it up.
  gProbation.store(on);
  if (AgentMetrics* m = agentMetrics()) m->probation(on);
}

// Time runs from construction, but the pointer is checked only here: a timer begun before enabling
// still records, and one ending while off records nothing.
MgrRequestTimer::~MgrRequestTimer() {
  if (AgentMetrics* m = agentMetrics()) m->managerRequest(op_, secondsSince(began_));
}

}  // namespace metrics
