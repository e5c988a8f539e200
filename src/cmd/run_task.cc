/*
 * Fills the execution parameters of one task with the model name and, when the GPU tool is
 * present, each GPU's id, total and free memory, then runs the task, times it, and stores its
 * finish time, score and status before recording the run's metrics.
 */
#include "cmd/run_task.h"

#include <chrono>

#include "base/log.h"
#include "base/outside_text.h"
#include "base/time.h"
#include "cmd/settings.h"
#include "gpu/gpu.h"
#include "metrics/agent_metrics.h"

namespace cmd {

void runTask(task::Task& t, base::Output& out) {
  task::ExecuteParam param;
  param.ModelName = kModelName;
  // Asked afresh for every task: GPUs can come and go.
  if (gpu::IsNvidiaSMIInstalled()) {
    auto summary = gpu::GetGpusSummary(out);
    if (!summary) {
      base::logf("Get NVIDIA GPUs Info error: {}\n", base::quoteOutside(summary.error().text()));
    } else {
      for (const gpu::Gpu& g : summary->Gpus) param.Gpus.push_back({g.Id, g.MemAll, g.FreeMem});
    }
  }
  const auto began = std::chrono::steady_clock::now();
  const task::ExecuteResult result = t.Execute(param);
  const double generationSeconds = metrics::secondsSince(began);
  t.FinishedAt = base::nowLocal();
  t.Score = result.score;
  // Status is overwritten only on success; otherwise it stays as Execute left it.
  if (result.ok) t.Status = task::kStatusFinished;
  metrics::recordTaskRun(t.Status, t.Score, generationSeconds);
}

}  // namespace cmd
