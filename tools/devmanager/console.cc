/*
 * Writes operator lines to standard output under one process-wide lock, with one write and one
 * flush per line.
 */
#include "tools/devmanager/console.h"

#include <cstdio>
#include <mutex>
#include <string>

namespace devtools {

void sayLine(std::string_view text) {
  static std::mutex mu;
  std::string line(text);
  // The line break is added before locking, so a single fwrite carries the whole line.
  if (line.empty() || line.back() != '\n') line += '\n';
  std::lock_guard lock(mu);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

}  // namespace devtools
