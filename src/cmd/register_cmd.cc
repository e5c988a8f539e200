// The `register` command: make sure the key pair exists, then register the
// agent with the manager.
#include "base/outside_text.h"
#include "cmd/actions.h"
#include "cmd/signed_requests.h"
#include "crypto/key_store.h"

namespace cmd {

int registerAction(const Settings& settings, base::Output& out) {
  if (auto s = crypto::checkAndGenerateKeys(settings.keyPath, out); !s) {
    out.line("Check keys error:  " + base::quoteOutside(s.error().text()));
    return 1;
  }
  out.line("Registering...");
  if (auto s = registerAgent(settings.mgrEndpoint, settings.keyPath, settings.rewardAddress); !s) {
    out.line("Register error:  " + base::quoteOutside(s.error().text()));
    return 1;
  }
  out.line("Register successfully!");
  return 0;
}

}  // namespace cmd
