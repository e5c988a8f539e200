// The actions of the three commands. Each writes its own lines to `out`
// (standard output in the program) and returns the process's exit status: 0
// on success, 1 when the action failed.
#pragma once

#include "base/output.h"
#include "cmd/settings.h"

namespace cmd {

int registerAction(const Settings& settings, base::Output& out);  // register_cmd.cc
int checkAction(const Settings& settings, base::Output& out);     // check.cc
int startAction(const Settings& settings, base::Output& out);     // start.cc

}  // namespace cmd
