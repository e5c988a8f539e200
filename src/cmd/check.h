// The dependency check: the key pair, the `ollama` tool, the model server and
// the model. It runs as the `check` command and as the first step of `start`.
// Everything runs on the caller's thread and writes its lines to `out`. The
// tool probe has a time limit; the model server calls end when the server
// stalls (see ollama::Client).
#pragma once

#include <chrono>
#include <string>

#include "base/error.h"
#include "base/output.h"

namespace cmd {

// checkKeys, then checkOllama; stops at the first failure. Errors:
// "check keys error: <cause>", "check ollama error: <cause>".
base::Status check(const std::string& keyPath, base::Output& out);

// Looks for <keyPath>/public_key.pem (path cleaned). Present: writes
// "keys found in:  <keyPath>" (the folder as given). Absent, or not
// examinable: "keys not found in: <keyPath>, please register first or use
// the correct key-path".
base::Status checkKeys(const std::string& keyPath, base::Output& out);

// isOllamaInstalled, then checkOllamaServer. Errors: "ollama not installed"
// (with a cause when the probe ran out of time), "ollama server not running:
// <cause>".
base::Status checkOllama(base::Output& out);

// How long `ollama --version` may run. It prints its version at once; it
// asks the server for its version too and gives up with a warning when none
// answers, so only a server that accepts and then stalls keeps it waiting.
inline constexpr std::chrono::seconds kOllamaProbeLimit{10};

// Whether the `ollama` tool is installed: runs `ollama --version` (through
// PATH) in a session of its own, so that it has no controlling terminal, with
// every standard stream on the null device. The tool counts as installed
// (success) only when it starts and exits with status 0. A bare `ollama` is
// never run: current releases open a terminal menu there (or start a server
// of their own) and do not end. Errors, which say why it counts as not
// installed: "ollama not installed"; "ollama not installed: `ollama
// --version` did not finish within 10s" when the limit ran out (the tool and
// all it started are killed then).
base::Status isOllamaInstalled(std::chrono::milliseconds limit = kOllamaProbeLimit);

// Lists the models of the server named by OLLAMA_HOST and, when none is
// named exactly "phi3:latest", writes "Pulling model...", pulls it (with the
// pull's own progress lines) and writes "Model pulled". Errors: "list models
// error: <cause>"; the pull's error unchanged.
base::Status checkOllamaServer(base::Output& out);

}  // namespace cmd
