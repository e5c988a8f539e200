// The developer tools as the operator runs them, for end-to-end tests: the
// reference manager (zelk-devmanager) and the model server stand-in
// (zelk-model-standin), by default on a free loopback port; killed with the
// test unless stopped first.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <httplib.h>

#include "tests/support/agent_process.h"

namespace testsupport {

inline const std::string kDevManagerExe = ZELK_BINARY_DIR "/tools/devmanager/zelk-devmanager";
inline const std::string kModelStandinExe = ZELK_BINARY_DIR "/tools/devmanager/zelk-model-standin";

struct DevTool {
  std::unique_ptr<AgentProcess> process;
  int port = 0;  // 0 when the tool did not name its address in time

  std::string url() const;       // "http://127.0.0.1:PORT"
  std::string hostPort() const;  // "127.0.0.1:PORT"
  // A client that sends paths exactly as written.
  httplib::Client client() const;
  // Stops it with SIGTERM, expects status 0, and returns everything it
  // printed on standard output.
  std::string stop();
};

// Starts `exe` with `args` (both tools listen on 127.0.0.1:0 unless told
// otherwise) and reads the port from its first line ("listening on
// http://127.0.0.1:PORT", after "model stand-in: " for the stand-in).
DevTool startDevTool(const std::string& exe, std::vector<std::string> args = {});

}  // namespace testsupport
