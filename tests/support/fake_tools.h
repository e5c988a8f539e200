// Fake outside programs for tests: `nvidia-smi` and `ollama` as small shell
// scripts in a fresh temporary folder, to be put first on PATH (in-process
// with ScopedEnv, or through AgentLaunch::pathPrefix for a spawned agent).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tests/support/files.h"

namespace testsupport {

struct NvidiaSmiPlan {
  // Shown in the banner printed when called without arguments; empty: a
  // banner without any CUDA version.
  std::string cudaVersion = "12.2";
  // Printed as it is for "--query-gpu=... --format=csv,noheader,nounits".
  std::string csv = "0, GPU-1, NVIDIA A10, 23028, 22000\n";
  int bareExit = 0;   // exit status when called without arguments
  int queryExit = 0;  // exit status of the query
  // Sleep this long (in place of the program, printing nothing) instead of
  // answering; 0: answer at once.
  int hangBareSeconds = 0;
  int hangQuerySeconds = 0;
};

struct OllamaPlan {
  int versionExit = 0;  // exit status of `ollama --version`
  // `ollama --version` first waits this long, as it does while a server
  // that accepted its connection does not answer; 0: answers at once.
  int hangVersionSeconds = 0;
};

class FakeBin {
 public:
  FakeBin() = default;  // a fresh folder, removed with all in it

  const std::string& dir() const { return dir_.path(); }
  // This folder, ":", then the current PATH.
  std::string pathWithFirst() const;

  // An executable "#!/bin/sh" script `name` with the given body.
  void writeScript(const std::string& name, const std::string& body);

  // `ollama` as current releases behave (see writeOllama in the .cc file):
  // every run appends a line to markerPath(), "ollama <args>".
  void writeOllama(const OllamaPlan& plan);
  void writeOllama(int versionExit = 0) { writeOllama(OllamaPlan{.versionExit = versionExit}); }
  std::string markerPath() const;
  bool ollamaRan() const;
  // The lines of markerPath(), one per run, in order.
  std::vector<std::string> ollamaRuns() const;

  void writeNvidiaSmi(const NvidiaSmiPlan& plan = {});

 private:
  TempDir dir_;
};

// Sets (or with nullopt unsets) an environment variable for the life of the
// object and puts the old value back afterwards. Not thread-safe: use it
// where no other thread reads the environment.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::optional<std::string>& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

}  // namespace testsupport
