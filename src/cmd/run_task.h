// Running one pulled task on this machine.
#pragma once

#include "base/output.h"
#include "task/task.h"

namespace cmd {

// Gathers the NVIDIA GPUs (when nvidia-smi runs; a discovery failure is
// logged as "Get NVIDIA GPUs Info error: <cause>" and the task goes on
// without GPUs; a reading error of the tool's output is also written to
// `out`), runs the task with the model "phi3:latest", and writes
// FinishedAt (local time now), Score and, on success, Status 2 into it. Never
// fails: a failed generation stays recorded in the task (Status 3, ErrMsg).
// Blocks until the model server has answered. Runs on the task loop's thread.
void runTask(task::Task& t, base::Output& out);

}  // namespace cmd
