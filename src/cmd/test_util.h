// Helpers for the tests of the agent's loops.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "cmd/ticker.h"

namespace cmd {

// The log's lines without their date and time prefixes.
inline std::vector<std::string> logMessages(const std::string& log) {
  std::vector<std::string> out;
  size_t pos = 0;
  while (pos < log.size()) {
    size_t end = log.find('\n', pos);
    if (end == std::string::npos) end = log.size();
    const std::string line = log.substr(pos, end - pos);
    out.push_back(line.size() > 20 ? line.substr(20) : line);
    pos = end + 1;
  }
  return out;
}

// A clock whose sleeps return at once, having moved its time on.
class JumpClock : public Clock {
 public:
  TimePoint now() override { return t_; }
  void sleepUntil(TimePoint t) override {
    if (t > t_) t_ = t;
  }
  void advance(std::chrono::milliseconds d) { t_ += d; }
  long at() const {
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(t_.time_since_epoch()).count());
  }

 private:
  TimePoint t_{};
};

}  // namespace cmd
