#include "cmd/app.h"

#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "cli/execute.h"
#include "cmd/cli_root.h"
#include "cmd/settings.h"
#include "cmd/updater.h"
#include "crypto/key_store.h"
#include "platform/dumpable.h"
#include "platform/executable.h"
#include "platform/memory.h"

namespace cmd {

namespace {

int runCommandLine(int argc, char** argv) {
  // The private key passes through this process's memory on every signed
  // request: keep it out of core files and away from other processes.
  (void)platform::disableCoreDumps();
  platform::useOneMallocArena();
  platform::initProcessInfo(argc, argv);
  updater();  // the update settings record, filled from the build settings
  Settings settings{crypto::getDefaultKeyPath(), defaultMgrEndpoint(), ""};
  auto root = buildRootCommand(settings, defaultRootActions());
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  const int status = cli::execute(*root, args, std::cout, std::cerr);
  std::cout.flush();
  return status;
}

}  // namespace

int runApp(int argc, char** argv) {
  // The one catch-all of the main thread (the loops have their own): what
  // escapes a command (memory exhaustion, a bug) ends it with a line and
  // status 1 rather than an abort.
  try {
    return runCommandLine(argc, argv);
  } catch (const std::exception& e) {
    std::cout.flush();
    std::cerr << "Error: " << e.what() << std::endl;
  } catch (...) {
    std::cout.flush();
    std::cerr << "Error: unknown exception" << std::endl;
  }
  return 1;
}

}  // namespace cmd
