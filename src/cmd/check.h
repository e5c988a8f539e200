// The dependency check: the key pair, the `ollama` tool, the model server and
// the model. It runs as the `check` command and as the first step of `start`.
// Everything runs on the caller's thread and prints on standard output; no
// step has a time limit.
#pragma once

#include <string>

#include "base/error.h"

namespace cmd {

// checkKeys, then checkOllama; stops at the first failure. Errors:
// "check keys error: <cause>", "check ollama error: <cause>".
base::Status check(const std::string& keyPath);

// Looks for <keyPath>/public_key.pem (path cleaned). Present: prints
// "keys found in:  <keyPath>" (the folder as given). Absent, or not
// examinable: "keys not found in: <keyPath>, please register first or use
// the correct key-path".
base::Status checkKeys(const std::string& keyPath);

// isOllamaInstalled, then checkOllamaServer. Errors: "ollama not installed",
// "ollama server not running: <cause>".
base::Status checkOllama();

// Runs `ollama` (through PATH) with no arguments and every standard stream
// on the null device; true only when it starts and exits with status 0.
bool isOllamaInstalled();

// Lists the models of the server named by OLLAMA_HOST and, when none is
// named exactly "phi3:latest", prints "Pulling model...", pulls it (with the
// pull's own progress lines) and prints "Model pulled". Errors: "list models
// error: <cause>"; the pull's error unchanged.
base::Status checkOllamaServer();

}  // namespace cmd
