#include "tools/devmanager/task_board.h"

#include <fmt/format.h>

#include "base/json_read.h"
#include "base/json_writer.h"

namespace devtools {

base::Result<PushedResult> parsePushedTask(std::string_view taskText) {
  auto json = base::parseJson(taskText);
  if (!json) return tl::unexpected(json.error());
  PushedResult r;
  base::ObjectReader reader(*json, "Task");
  reader.text("id", r.id)
      .int64("status", r.status)
      .int64("score", r.score)
      .text("errMsg", r.errMsg)
      .time("finishedAt", r.finishedAt);
  if (auto s = reader.status(); !s) return tl::unexpected(s.error());
  return r;
}

std::string taskJson(const TaskRecord& task) {
  base::JsonWriter w;
  w.beginObject()
      .key("id")
      .string(task.id)
      .key("executor")
      .string(task.executor)
      .key("createdAt")
      .time(task.createdAt)
      .key("finishedAt")
      .time(base::Time{})
      .key("content")
      .string(task.content)
      .key("score")
      .integer(0)
      .key("status")
      .integer(kStatusHandedOut)
      .key("errMsg")
      .string("")
      .endObject();
  return w.take();
}

TaskBoard::TaskBoard(std::vector<std::string> prompts, std::optional<int64_t> limit)
    : prompts_(std::move(prompts)), limit_(limit) {}

std::optional<TaskRecord> TaskBoard::handOut(const std::string& agent, const base::Time& now) {
  std::lock_guard lock(mu_);
  const int64_t n = static_cast<int64_t>(tasks_.size());
  if ((limit_ && n >= *limit_) || prompts_.empty()) return std::nullopt;
  TaskRecord t;
  t.id = fmt::format("task-{:04}", n + 1);
  t.executor = agent;
  t.createdAt = now;
  t.content = prompts_[static_cast<size_t>(n) % prompts_.size()];
  tasks_.push_back(t);
  return t;
}

base::Result<TaskRecord> TaskBoard::record(const std::string& agent, const PushedResult& result) {
  std::lock_guard lock(mu_);
  for (TaskRecord& t : tasks_) {
    if (t.id != result.id) continue;
    if (t.executor != agent) return base::failf("task {} was handed to {}", t.id, t.executor);
    t.status = result.status;
    t.score = result.score;
    t.errMsg = result.errMsg;
    t.finishedAt = base::formatRFC3339Nano(result.finishedAt);
    ++t.pushes;
    return t;
  }
  return base::failf("unknown task {}", result.id);
}

std::vector<TaskRecord> TaskBoard::tasks() const {
  std::lock_guard lock(mu_);
  return tasks_;
}

BoardSummary TaskBoard::summary() const {
  std::lock_guard lock(mu_);
  BoardSummary s;
  for (const TaskRecord& t : tasks_) {
    ++s.handedOut;
    if (t.pushes > 0) ++s.withResult;
    if (t.pushes > 0 && t.score > 0) ++s.scored;
  }
  return s;
}

std::string statusName(int64_t status) {
  switch (status) {
    case kStatusHandedOut: return "handed out";
    case kStatusFinished: return "finished";
    case kStatusFailed: return "failed";
  }
  return fmt::format("status {}", status);
}

std::string formatTable(const std::vector<TaskRecord>& tasks, const BoardSummary& summary) {
  std::string out =
      fmt::format("{:<10} {:<12}  {:<10} {:>6}  {}\n", "TASK", "AGENT", "STATUS", "SCORE", "ERROR");
  for (const TaskRecord& t : tasks) {
    // One line per task whatever the error holds.
    std::string err = t.errMsg;
    for (char& c : err) {
      if (c == '\n' || c == '\r') c = ' ';
    }
    out += fmt::format("{:<10} {:<12}  {:<10} {:>6}  {}", t.id, t.executor, statusName(t.status),
                       t.score, err);
    while (!out.empty() && out.back() == ' ') out.pop_back();
    out += '\n';
  }
  out += fmt::format("summary: handed-out={} results={} non-zero-scores={}\n", summary.handedOut,
                     summary.withResult, summary.scored);
  return out;
}

}  // namespace devtools
