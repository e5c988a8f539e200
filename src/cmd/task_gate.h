// How a restart after an update waits for the task in flight.
//
// The task loop marks each round, from the pull to the end of the push, as in
// flight; the update loop, once a new executable is in place, closes the gate
// so that no further round starts, waits until the round in flight has ended
// (or a bound has passed) and only then replaces the process image. A task the
// manager handed out is thus run and pushed before the restart, while an idle
// agent (between rounds, or in the pause after a failed pull) restarts at once.
// The heartbeat loop does not take part and goes on during the wait.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace cmd {

// The longest a restart waits for the task in flight. A task round is a pull
// (at most four manager attempts of 120 s), a generation and a push (the same
// bound as the pull); a healthy generation on this model takes seconds to a
// few minutes. Past this bound the round is taken to be stuck (a model server
// that never answers has no time limit of its own), and an update, which may
// carry the fix, is worth more than its result.
inline constexpr std::chrono::minutes kRestartDrainLimit{10};

// Shared by the task loop and the update loop. Thread-safe.
class TaskGate {
 public:
  // Task loop: waits while the gate is closed, then marks a round in flight.
  // One round at a time.
  void enter();
  // Task loop: the round has ended (its push lines are logged).
  void leave();

  // Update loop: from now on enter() waits.
  void close();
  // Update loop: waits until no round is in flight; false when `limit` passed
  // first. Call after close().
  bool waitIdle(std::chrono::milliseconds limit);
  // Update loop: lets the task loop go on (the restart did not happen).
  void reopen();

  bool closed() const;

  // Marks a round in flight for the life of the object.
  class Round {
   public:
    explicit Round(TaskGate* gate) : gate_(gate) {
      if (gate_) gate_->enter();
    }
    ~Round() {
      if (gate_) gate_->leave();
    }
    Round(const Round&) = delete;
    Round& operator=(const Round&) = delete;

   private:
    TaskGate* gate_;
  };

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool busy_ = false;
  bool closed_ = false;
};

// The process's gate, shared by the task loop and the update loop.
TaskGate& taskGate();

// The update's success hook around `restartNow`: closes the gate, waits for
// the round in flight (at most `limit`; past it logs that the task is
// dropped), then calls `restartNow`. When that returns (the restart failed)
// the gate opens again and the task loop goes on. Runs on the update loop's
// thread; a stop signal meanwhile still ends the process at once, as the
// wait holds nothing the signal waiter needs.
void restartAfterTask(TaskGate& gate, std::chrono::milliseconds limit,
                      const std::function<void()>& restartNow);

}  // namespace cmd
