// zelk-devmanager: the reference manager. main only reads the flags, starts
// the server and prints the table when it stops.
#include <chrono>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "platform/files.h"
#include "tools/devmanager/args.h"
#include "tools/devmanager/console.h"
#include "tools/devmanager/manager_server.h"
#include "tools/devmanager/prompts.h"
#include "tools/devmanager/stop_wait.h"
#include "tools/devmanager/task_board.h"
#include "tools/devmanager/update_files.h"

namespace {

// Reports a bad flag, prompt file or update folder on standard error and gives exit status 1.
int usageError(const std::string& text) {
  std::fprintf(stderr, "zelk-devmanager: %s\nRun 'zelk-devmanager --help' for usage.\n",
               text.c_str());
  return 1;
}

// IPv6 hosts contain ':' and need brackets in a URL, e.g. "::1" becomes "[::1]"; names and IPv4
// addresses pass unchanged.
std::string hostForUrl(const std::string& host) {
  return host.find(':') == std::string::npos ? host : "[" + host + "]";
}

int run(const std::vector<std::string>& args) {
  auto options = devtools::parseManagerArgs(args);
  if (!options) return usageError(options.error().text());
  if (options->help) {
    std::fputs(devtools::managerUsage().c_str(), stdout);
    return 0;
  }

  // The built-in set is used unless a prompt file is given; promptSource records which set was
  // used, for the start-up line.
  std::vector<std::string> prompts = devtools::builtinPrompts();
  std::string promptSource = fmt::format("{} built-in", prompts.size());
  if (!options->promptsFile.empty()) {
    auto loaded = devtools::loadPrompts(options->promptsFile);
    if (!loaded) return usageError(loaded.error().text());
    prompts = std::move(*loaded);
    promptSource = fmt::format("{} from {}", prompts.size(), options->promptsFile);
  }
  devtools::ManagerConfig config;
  config.windowSeconds = options->windowSeconds;
  if (!options->updatesDir.empty()) {
    // Links are resolved once here, and the server looks up each requested update file under this
    // resolved root.
    auto root = platform::resolveLinks(options->updatesDir);
    if (!root) return usageError("update folder: " + root.error().text());
    config.updatesRoot = *root;
  }

  devtools::prepareStopSignals();
  // The board is declared before the server that holds a reference to it, so it is destroyed after
  // the server.
  devtools::TaskBoard board(std::move(prompts), options->taskLimit);
  devtools::ManagerServer server(board, config);
  auto port = server.start(options->listen);
  if (!port) {
    std::fprintf(stderr, "zelk-devmanager: %s\n", port.error().text().c_str());
    return 1;
  }
  devtools::sayLine(
      fmt::format("listening on http://{}:{}", hostForUrl(options->listen.host), *port));
  devtools::sayLine(fmt::format("timestamp window: +/-{} s", config.windowSeconds));
  devtools::sayLine(fmt::format("prompts: {}", promptSource));
  devtools::sayLine(options->taskLimit ? fmt::format("tasks: at most {}", *options->taskLimit)
                                       : std::string("tasks: no limit"));
  if (!config.updatesRoot.empty()) {
    devtools::sayLine(
        fmt::format("updates: {} under {}", config.updatesRoot, devtools::kUpdatePrefix));
  }

  std::optional<std::chrono::seconds> limit;
  if (options->durationSeconds) limit = std::chrono::seconds(*options->durationSeconds);
  // Blocks until a stop signal arrives or, with a duration, until the limit passes; 0 means the
  // time ran out, any other value is the signal number.
  const int sig = devtools::waitForStop(limit);
  // Stopping joins the server's thread before the table is built, so no request is still changing
  // the board while it is read.
  server.stop();
  devtools::sayLine(sig == 0 ? fmt::format("stopping after {} s", *options->durationSeconds)
                             : fmt::format("stopping on signal {}", sig));
  devtools::sayLine(devtools::formatTable(board.tasks(), board.summary()));
  return 0;
}

}  // namespace

// The arguments after the program name go to run; any exception that escapes becomes a message and
// exit status 1.
int main(int argc, char** argv) {
  try {
    return run(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "zelk-devmanager: %s\n", e.what());
    return 1;
  }
}
