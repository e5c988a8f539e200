// The actions of the three commands. Each prints its own lines on standard
// output and returns the process's exit status: 0 on success, 1 when the
// action failed.
#pragma once

#include "cmd/settings.h"

namespace cmd {

int registerAction(const Settings& settings);  // register_cmd.cc
int checkAction(const Settings& settings);     // check.cc
int startAction(const Settings& settings);     // start.cc

}  // namespace cmd
