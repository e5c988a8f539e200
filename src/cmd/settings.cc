/*
 * Builds the manager endpoint URL from the host fixed at build time.
 */
#include "cmd/settings.h"

namespace cmd {

std::string defaultMgrEndpoint() {
  return std::string("https://") + buildcfg::kMgrHost + "/reved/endpoint";
}

}  // namespace cmd
