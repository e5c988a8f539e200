#include "cmd/task_gate.h"

#include <cassert>
#include <string>

#include "base/log.h"

namespace cmd {
namespace {

std::string describe(std::chrono::milliseconds d) {
  if (d.count() % 1000 == 0) return fmt::format("{} s", d.count() / 1000);
  return fmt::format("{} ms", d.count());
}

// Opens the gate again on every way out of the hook, an exception included,
// so a failed restart never leaves the task loop parked.
class Reopen {
 public:
  explicit Reopen(TaskGate& gate) : gate_(gate) {}
  ~Reopen() { gate_.reopen(); }
  Reopen(const Reopen&) = delete;
  Reopen& operator=(const Reopen&) = delete;

 private:
  TaskGate& gate_;
};

}  // namespace

void TaskGate::enter() {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [this] { return !closed_; });
  assert(!busy_);
  busy_ = true;
}

void TaskGate::leave() {
  {
    std::lock_guard lock(mu_);
    busy_ = false;
  }
  cv_.notify_all();
}

void TaskGate::close() {
  std::lock_guard lock(mu_);
  closed_ = true;
}

bool TaskGate::waitIdle(std::chrono::milliseconds limit) {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, limit, [this] { return !busy_; });
}

void TaskGate::reopen() {
  {
    std::lock_guard lock(mu_);
    closed_ = false;
  }
  cv_.notify_all();
}

bool TaskGate::closed() const {
  std::lock_guard lock(mu_);
  return closed_;
}

TaskGate& taskGate() {
  static TaskGate gate;
  return gate;
}

void restartAfterTask(TaskGate& gate, std::chrono::milliseconds limit,
                      const std::function<void()>& restartNow) {
  gate.close();
  Reopen reopen(gate);
  if (!gate.waitIdle(limit)) {
    base::logf("Update restart: the task in flight did not end within {}, its result is dropped",
               describe(limit));
  }
  restartNow();
}

}  // namespace cmd
