// The reference manager's tasks, in memory: handed out one per pull with the
// next prompt, and updated by the results the agents push. Also formats the
// task records for the wire and for the operator's table.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/time.h"

namespace devtools {

inline constexpr int64_t kStatusHandedOut = 1;
inline constexpr int64_t kStatusFinished = 2;
inline constexpr int64_t kStatusFailed = 3;

struct TaskRecord {
  std::string id;
  std::string executor;  // tag of the agent it was handed to
  base::Time createdAt;
  std::string content;  // the prompt
  int64_t status = kStatusHandedOut;
  int64_t score = 0;
  std::string errMsg;
  std::string finishedAt;  // as pushed; empty until then
  int pushes = 0;          // results received for it
};

// What an agent pushed, read from the "task" member of a push.
struct PushedResult {
  std::string id;
  int64_t status = 0;
  int64_t score = 0;
  std::string errMsg;
  base::Time finishedAt;
};

// Reads a pushed task text with the agent's JSON rules (integers must be
// integers, times RFC 3339). Errors: the JSON reader's text. Pure.
base::Result<PushedResult> parsePushedTask(std::string_view taskText);

// The wire form of a task handed out:
//   {"id":..,"executor":..,"createdAt":..,"finishedAt":"0001-01-01T00:00:00Z",
//    "content":..,"score":0,"status":1,"errMsg":""}
// Pure.
std::string taskJson(const TaskRecord& task);

struct BoardSummary {
  int handedOut = 0;
  int withResult = 0;
  int scored = 0;  // results with a score above zero
};

// Thread-safe: every member takes the board's lock.
class TaskBoard {
 public:
  // Prompts are handed out in turn, from the first again after the last.
  // `limit`: how many tasks to hand out in all; none: no limit.
  TaskBoard(std::vector<std::string> prompts, std::optional<int64_t> limit);

  // A new task for `agent`, or nothing once the limit is reached.
  std::optional<TaskRecord> handOut(const std::string& agent, const base::Time& now);

  // Records a pushed result and returns the updated task. Errors: "unknown
  // task <id>"; "task <id> was handed to <tag>" when another agent pushes it.
  base::Result<TaskRecord> record(const std::string& agent, const PushedResult& result);

  std::vector<TaskRecord> tasks() const;
  BoardSummary summary() const;

 private:
  mutable std::mutex mu_;
  std::vector<std::string> prompts_;
  std::optional<int64_t> limit_;
  std::vector<TaskRecord> tasks_;
};

// "finished", "failed", "handed out", or "status N". Pure.
std::string statusName(int64_t status);

// The operator's table, one line per task after a header line:
//   TASK       AGENT         STATUS      SCORE  ERROR
// then a summary line
//   summary: handed-out=N results=N non-zero-scores=N
// Pure.
std::string formatTable(const std::vector<TaskRecord>& tasks, const BoardSummary& summary);

}  // namespace devtools
