#include "cmd/actions.h"

namespace cmd {
int registerAction(const Settings&) { return 0; }  // placeholder
}  // namespace cmd
