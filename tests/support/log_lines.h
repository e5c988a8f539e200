// The agent's log as the tests read it.
#pragma once

#include <string>
#include <vector>

namespace testsupport {

// The log's lines without their date and time prefixes ("2006/01/02 15:04:05 ").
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

}  // namespace testsupport
