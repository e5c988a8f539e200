#include "tests/support/memory.h"

#include <fstream>

namespace testsupport {
namespace {

long statusFieldKb(const std::string& file, const std::string& key) {
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key, 0) == 0) return std::stol(line.substr(key.size()));
  }
  return -1;
}

}  // namespace

long procStatusKb(int pid, const std::string& key) {
  return statusFieldKb("/proc/" + std::to_string(pid) + "/status", key);
}

long peakGrowthKb(const std::function<void()>& fn) {
  std::ofstream("/proc/self/clear_refs") << "5";  // resets VmHWM to the current RSS
  const long before = statusFieldKb("/proc/self/status", "VmHWM:");
  fn();
  return statusFieldKb("/proc/self/status", "VmHWM:") - before;
}

}  // namespace testsupport
