// The running agent: start-up, the heartbeat and task loops, and the wait for
// a stop signal.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "base/error.h"
#include "base/output.h"
#include "cmd/task_gate.h"
#include "task/task.h"

namespace cmd {

// Start-up: version line, dependency check, identity line, then the three
// loops (heartbeat, task, update) on their own threads. Returns once they run;
// an error ("start fail, check error: ...") when the check fails, with no
// loop started. Writes its lines to `out`, and so does the task loop (see
// runTask) for as long as it runs: `out` must outlive the process's threads.
base::Status start(const std::string& keyPath, const std::string& mgrEndpoint, base::Output& out);

// The heartbeat loop: a signed heartbeat every 15 s, the first after 15 s.
// Never returns.
void heartbeatLoop(const std::string& keyPath, const std::string& mgrEndpoint);

// What the task loop does with the outside world; a seam for tests.
struct TaskLoopSteps {
  std::function<base::Result<task::Task>()> pull;
  std::function<void(task::Task&)> run;
  std::function<base::Status(const task::Task&)> push;
  std::function<void(std::chrono::milliseconds)> pause;
  // When set, each round from the pull to the logged end of the push is
  // marked in flight there, and no round starts while it is closed.
  TaskGate* gate = nullptr;
};

// One round of the task loop: pull; on any failure "Waiting for new task" and
// a 10 s pause (outside the round); otherwise run, push, and log the outcome.
void taskLoopOnce(const TaskLoopSteps& steps);

// The task loop with the real steps and the process's task gate; runTask
// writes to `out`. Never returns.
void taskLoop(const std::string& keyPath, const std::string& mgrEndpoint, base::Output& out);

}  // namespace cmd
