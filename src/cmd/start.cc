#include "cmd/start.h"

#include <thread>

#include "base/log.h"
#include "base/outside_text.h"
#include "cmd/actions.h"
#include "cmd/check.h"
#include "cmd/loop_thread.h"
#include "cmd/metrics_endpoint.h"
#include "cmd/probation.h"
#include "cmd/run_task.h"
#include "cmd/signed_requests.h"
#include "cmd/ticker.h"
#include "cmd/updater.h"
#include "crypto/identity.h"
#include "metrics/agent_metrics.h"
#include "platform/executable.h"
#include "platform/signals.h"

namespace cmd {
namespace {

using namespace std::chrono_literals;

constexpr std::chrono::milliseconds kHeartbeatPeriod = 15s;
constexpr std::chrono::milliseconds kPullPause = 10s;

// The heartbeat and task loops must outlive a round that throws (memory
// exhaustion, a bug): the loop starts again after a pause.
constexpr EscapePolicy kRestartWorkLoop{
    .then = EscapePolicy::Then::kRestartAfterPause,
    .label = "loop error",
    .unknownLine = "loop error: unknown",
    .pause = 1s,
};

// runUpdateLoop already turns what one run throws into a failed run; what
// escapes the loop itself ends the updates, and the agent goes on working.
constexpr EscapePolicy kEndUpdateLoop{
    .then = EscapePolicy::Then::kEndThread,
    .label = "update loop stopped",
    .unknownLine = "update loop stopped",
};

}  // namespace

void heartbeatLoop(const std::string& keyPath, const std::string& mgrEndpoint) {
  runTicker(kHeartbeatPeriod, [&] {
    if (auto st = reportHeartbeat(keyPath, mgrEndpoint); !st) {
      metrics::recordHeartbeat(false);
      base::logf("Error reporting heartbeat: {}\n", base::quoteOutside(st.error().text()));
    } else {
      metrics::recordHeartbeat(true);
      base::logMsg("Heartbeat reported successfully!");
      probationHeartbeatAnswered();
    }
    return true;
  });
}

void taskLoopOnce(const TaskLoopSteps& steps) {
  {
    // The pull belongs to the round: a task the manager hands out while a
    // restart is pending is run and pushed before the restart.
    TaskGate::Round round(steps.gate);
    base::logMsg("Pulling task from platform...");
    auto pulled = steps.pull();
    metrics::recordTaskPulled(pulled.has_value());
    if (pulled) {
      task::Task t = std::move(*pulled);
      steps.run(t);
      base::logMsg("Pushing task result to platform...");
      if (auto st = steps.push(t); !st) {
        metrics::recordTaskPushed(false);
        base::logf("Push result fail:  {}", base::quoteOutside(st.error().text()));
      } else {
        metrics::recordTaskPushed(true);
        base::logMsg("Push task result successfully!");
      }
      return;
    }
    base::logMsg("Waiting for new task");
  }
  // Idle: a restart need not wait for the pause.
  steps.pause(kPullPause);
}

void taskLoop(const std::string& keyPath, const std::string& mgrEndpoint, base::Output& out) {
  const TaskLoopSteps steps{
      .pull = [&] { return getTask(keyPath, mgrEndpoint); },
      .run = [&out](task::Task& t) { runTask(t, out); },
      .push = [&](const task::Task& t) { return pushTaskResult(keyPath, mgrEndpoint, t); },
      .pause = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); },
      .gate = &taskGate(),
  };
  for (;;) taskLoopOnce(steps);
}

base::Status start(const std::string& keyPath, const std::string& mgrEndpoint, base::Output& out) {
  out.line(fmt::format("current version is:  {}", kVersion));
  probationAtStart();
  if (auto st = check(keyPath, out); !st) return base::wrap(st.error(), "start fail, check error");
  // An identity that cannot be computed is shown empty; the loops then fail
  // request by request and say why.
  const std::string identity = crypto::GetIdentity(keyPath).value_or("");
  out.line(fmt::format("Identity is:  {}", identity));
  startMetricsEndpoint();

  // The loops own copies of the two strings for the life of the process.
  startLoopThread([keyPath, mgrEndpoint] { heartbeatLoop(keyPath, mgrEndpoint); },
                  kRestartWorkLoop);
  startLoopThread([keyPath, mgrEndpoint, &out] { taskLoop(keyPath, mgrEndpoint, out); },
                  kRestartWorkLoop);
  startLoopThread(updateLoop, kEndUpdateLoop);
  return {};
}

int startAction(const Settings& settings, base::Output& out) {
  out.line("Agent Starting");
  // From here on SIGINT and SIGTERM wait for the signal waiter below, also
  // during a long start-up check; every thread started later inherits this.
  platform::blockStopSignals();
  if (auto st = start(settings.keyPath, settings.mgrEndpoint, out); !st) {
    out.line(fmt::format("Agent start failed:  {}", base::quoteOutside(st.error().text())));
    return 1;
  }
  out.line("Agent start successfully!");
  // Once a signal is taken here, no restart after an update begins; one that
  // has begun keeps the signal pending for the new image instead.
  platform::waitStopSignal();
  out.line("Received signal, exiting...");
  // The loops end with the process wherever they are; no destructors run
  // under their feet.
  platform::exitNow(0);
}

}  // namespace cmd
