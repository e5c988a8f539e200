// The agent's local task record: the manager's task plus the generated text,
// which stays on the machine.
#pragma once

#include <cstdint>
#include <string>

#include "base/time.h"

namespace task {

inline constexpr int64_t kStatusFinished = 2;
inline constexpr int64_t kStatusFailed = 3;

struct Task {
  std::string ID;          // "id"
  std::string Executor;    // "executor"
  base::Time CreatedAt;    // "createdAt"
  base::Time FinishedAt;   // "finishedAt"
  std::string Content;     // "content": the prompt
  int64_t Score = 0;       // "score"
  int64_t Status = 0;      // "status"
  std::string ErrMsg;      // "errMsg"
  std::string Result;      // "result": never sent to the manager
};

}  // namespace task
