// What /proc tells of a running process's footprint, for the soak runs.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace bench {

struct ProcSample {
  long rssKb = 0, hwmKb = 0, pssKb = 0, privateDirtyKb = 0;
  int fds = 0, threads = 0;
};

// The number after `key` on the first line of `file` that starts with it; -1
// when there is none.
inline long procField(const std::string& file, const std::string& key) {
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key, 0) == 0) {
      std::istringstream s(line.substr(key.size()));
      long v = 0;
      s >> v;
      return v;
    }
  }
  return -1;
}

inline ProcSample readProcSample(int pid) {
  const std::string proc = "/proc/" + std::to_string(pid);
  ProcSample s;
  s.rssKb = procField(proc + "/status", "VmRSS:");
  s.hwmKb = procField(proc + "/status", "VmHWM:");
  s.threads = static_cast<int>(procField(proc + "/status", "Threads:"));
  s.pssKb = procField(proc + "/smaps_rollup", "Pss:");
  s.privateDirtyKb = procField(proc + "/smaps_rollup", "Private_Dirty:");
  // The agent makes itself non-dumpable: smaps_rollup and fd/ are then
  // readable by root only, and a run as another user gets -1 for them.
  std::error_code ec;
  std::filesystem::directory_iterator fds(proc + "/fd", ec);
  if (ec) {
    s.fds = -1;
  } else {
    for (auto it = fds; it != std::filesystem::directory_iterator(); it.increment(ec)) ++s.fds;
  }
  return s;
}

}  // namespace bench
