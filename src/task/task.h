// The agent's local task record: the manager's task plus the generated text,
// which stays on the machine; and its execution on the model server.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/time.h"

namespace ollama {
class Client;
}

namespace task {

inline constexpr int64_t kStatusFinished = 2;
inline constexpr int64_t kStatusFailed = 3;

// One GPU as the score needs it.
struct GpuInfo {
  std::string Id;       // "id": the index the GPU discovery reports
  int64_t MemAll = 0;   // "memAll": total memory, MiB
  int64_t FreeMem = 0;  // "freeMem": free memory, MiB (not scored)
};

struct ExecuteParam {
  std::vector<GpuInfo> Gpus;  // may be empty
  std::string ModelName;
};

struct ExecuteResult {
  int64_t score = 0;  // 0 on failure
  bool ok = false;    // whether the generation succeeded
};

struct Task {
  std::string ID;         // "id"
  std::string Executor;   // "executor"
  base::Time CreatedAt;   // "createdAt"
  base::Time FinishedAt;  // "finishedAt"
  std::string Content;    // "content": the prompt
  int64_t Score = 0;      // "score"
  int64_t Status = 0;     // "status"
  std::string ErrMsg;     // "errMsg"
  std::string Result;     // "result": never sent to the manager

  // Runs Content as one prompt of param.ModelName on the model server named
  // by OLLAMA_HOST and scores the answer (see computeScore). On success sets
  // Result and returns the score; on failure sets ErrMsg to "Generate error:
  // <cause>" and Status to 3 and returns score 0. A server that answers with
  // an error (an error status, or an "error" member) is a failure. Logs
  // "Begin execute task...", then "Execute task success" or "Generate error:
  // <cause>". Blocks until the server has answered, at most for the client's
  // generation ceiling (ollama::Limits). Not thread-safe for one Task;
  // different Tasks may run at once.
  ExecuteResult Execute(const ExecuteParam& param);

  // The same against a given client.
  ExecuteResult Execute(const ExecuteParam& param, const ollama::Client& client);
};

}  // namespace task
