// Command-line pieces shared by zelk-devmanager and zelk-model-standin: the
// options of each program and their parsers. Pure and thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"

namespace devtools {

struct ListenAddress {
  std::string host = "127.0.0.1";
  int port = 0;  // 0: any free port
};

// "HOST:PORT" ("127.0.0.1:0", "[::1]:8080"). Errors name the text.
base::Result<ListenAddress> parseListen(const std::string& text);

// A whole decimal number in [min, max]. Errors name the flag.
base::Result<int64_t> parseNumber(const std::string& flag, const std::string& text, int64_t min,
                                  int64_t max);

struct ManagerOptions {
  bool help = false;
  ListenAddress listen;
  std::string promptsFile;                 // empty: the built-in prompts
  std::optional<int64_t> taskLimit;        // --tasks; empty: no limit
  int64_t windowSeconds = 300;             // accepted distance of a request's timestamp
  std::optional<int64_t> durationSeconds;  // --duration; empty: until a stop signal
  std::string updatesDir;                  // empty: no update files served
};

// The arguments after the program name. Errors: "unknown flag ...",
// "flag --x needs a value", the value parsers' errors.
base::Result<ManagerOptions> parseManagerArgs(const std::vector<std::string>& args);
std::string managerUsage();

struct StandinOptions {
  bool help = false;
  ListenAddress listen;
  int64_t tokensPerSecond = 50;
  int64_t maxSleepMillis = 3000;  // longest a generation really waits
};

base::Result<StandinOptions> parseStandinArgs(const std::vector<std::string>& args);
std::string standinUsage();

}  // namespace devtools
