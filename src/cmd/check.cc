#include "cmd/actions.h"

namespace cmd {
int checkAction(const Settings&) { return 0; }  // placeholder
}  // namespace cmd
