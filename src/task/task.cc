/*
 * Runs a task's prompt on the model server through an ollama::Client and turns the reply into an
 * ExecuteResult. On a failure it records the cause and the failed status in the Task.
 */
#include "task/task.h"

#include "base/log.h"
#include "base/outside_text.h"
#include "ollama/client.h"
#include "task/score.h"

namespace task {

ExecuteResult Task::Execute(const ExecuteParam& param) {
  return Execute(param, ollama::NewClient());
}

ExecuteResult Task::Execute(const ExecuteParam& param, const ollama::Client& client) {
  base::logMsg("Begin execute task...");
  auto reply = client.Generate(param.ModelName, Content);
  if (!reply) {
    ErrMsg = base::cutOutside("Generate error: " + reply.error().text());
    Status = kStatusFailed;
    base::logf("Generate error: {}", base::quoteOutside(reply.error().text()));
    return {0, false};
  }
  // On success Status and ErrMsg keep whatever they held before.
  Result = std::move(reply->response);
  int64_t allMem = 0;
  // FreeMem plays no part. An empty list gives 0 and so a coefficient of 1.0.
  for (const GpuInfo& gpu : param.Gpus) allMem = wrappingAdd(allMem, gpu.MemAll);
  const int64_t score = computeScore(reply->promptEvalCount, reply->evalCount,
                                     reply->promptEvalDuration, reply->evalDuration, allMem);
  base::logMsg("Execute task success");
  return {score, true};
}

}  // namespace task
