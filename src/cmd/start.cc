#include "cmd/actions.h"

namespace cmd {
int startAction(const Settings&) { return 0; }  // placeholder
}  // namespace cmd
