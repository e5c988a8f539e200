// zelk-model-standin: a stand-in for the local model server. main only reads
// the flags and runs the server until SIGINT or SIGTERM.
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "tools/devmanager/args.h"
#include "tools/devmanager/console.h"
#include "tools/devmanager/standin_server.h"
#include "tools/devmanager/stop_wait.h"

namespace {

int run(const std::vector<std::string>& args) {
  auto options = devtools::parseStandinArgs(args);
  if (!options) {
    std::fprintf(stderr, "zelk-model-standin: %s\nRun 'zelk-model-standin --help' for usage.\n",
                 options.error().text().c_str());
    return 1;
  }
  if (options->help) {
    std::fputs(devtools::standinUsage().c_str(), stdout);
    return 0;
  }
  devtools::prepareStopSignals();
  devtools::StandinServer server(*options);
  auto port = server.start(options->listen);
  if (!port) {
    std::fprintf(stderr, "zelk-model-standin: %s\n", port.error().text().c_str());
    return 1;
  }
  const std::string& host = options->listen.host;
  // An IPv6 host such as "::1" is bracketed so that the printed URL can be used as it stands.
  devtools::sayLine(fmt::format("model stand-in: listening on http://{}:{}",
                                host.find(':') == std::string::npos ? host : "[" + host + "]",
                                *port));
  devtools::sayLine(
      fmt::format("model stand-in: not a language model; answers are made up at {} tokens/s",
                  options->tokensPerSecond));
  // No time limit is given, so only a stop signal ends the wait, and its number is printed below.
  const int sig = devtools::waitForStop(std::nullopt);
  server.stop();
  devtools::sayLine(fmt::format("model stand-in: stopping on signal {}", sig));
  return 0;
}

}  // namespace

// The arguments after the program name go to run; an exception that escapes is printed and gives
// exit status 1.
int main(int argc, char** argv) {
  try {
    return run(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "zelk-model-standin: %s\n", e.what());
    return 1;
  }
}
