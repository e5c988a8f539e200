// The `register` command: make sure the key pair exists, then register the
// agent with the manager.
#include <cstdio>

#include <fmt/format.h>

#include "base/outside_text.h"
#include "cmd/actions.h"
#include "cmd/signed_requests.h"
#include "crypto/key_store.h"

namespace cmd {
namespace {

void printLine(const std::string& line) {
  fmt::print("{}\n", line);
  std::fflush(stdout);
}

}  // namespace

int registerAction(const Settings& settings) {
  if (auto s = crypto::checkAndGenerateKeys(settings.keyPath); !s) {
    printLine("Check keys error:  " + base::quoteOutside(s.error().text()));
    return 1;
  }
  printLine("Registering...");
  if (auto s = registerAgent(settings.mgrEndpoint, settings.keyPath, settings.rewardAddress); !s) {
    printLine("Register error:  " + base::quoteOutside(s.error().text()));
    return 1;
  }
  printLine("Register successfully!");
  return 0;
}

}  // namespace cmd
