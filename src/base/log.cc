#include "base/log.h"

#include <cstdio>
#include <string>

#include "base/time.h"

namespace base {

void logMsg(std::string_view message) {
  std::string line = localLogStamp();
  line += ' ';
  line += message;
  if (line.back() != '\n') line += '\n';
  // stderr is unbuffered: one fwrite under the stream lock is one write(2).
  std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace base
