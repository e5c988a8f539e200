// Running the built zelk-agent once to its end, for end-to-end tests: its
// standard output, standard error and exit status, with an optional
// environment and working folder. Standard input is /dev/null.
//
//   testsupport::TempDir keys;
//   auto r = testsupport::runAgent({"check", "-p", keys.path()});
//   EXPECT_EQ(r.status, 0);
//   EXPECT_EQ(r.out, "...");
//
// Thread-safe: each call owns its child and pipes.
#pragma once

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "tests/support/files.h"

namespace testsupport {

struct RunEnv {
  std::map<std::string, std::string> set;    // added to, or replacing, the test's environment
  std::vector<std::string> unset;            // taken out of it
  std::string cwd;                           // working folder; default: the test's own
  std::string pathPrefix;                    // folder put first on PATH
  std::string exe;                           // program to run; default: the built agent
  std::string argv0;                         // its argv[0]; default: `exe`
  std::chrono::milliseconds timeout{60000};  // then the child is killed (SIGKILL)
};

struct RunOutput {
  std::string out;  // everything written on standard output
  std::string err;  // everything written on standard error
  int status = -1;  // exit status, or -(signal number) when killed by a signal
  bool timedOut = false;
  std::string startError;  // set when the program could not be started
};

// Runs the agent (or env.exe) with `args` (without argv[0]) and waits for it.
RunOutput runAgent(const std::vector<std::string>& args, const RunEnv& env = {});

}  // namespace testsupport
