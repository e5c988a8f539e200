// The commands that every command line gets besides its own: "help",
// "completion" with one subcommand a shell, and the hidden completion
// commands that the completion scripts call.
#pragma once

#include "cli/command.h"

namespace cli {

// Adds "help", "completion" and the hidden "__complete"/"__completeNoDesc"
// to `root`, after the commands already there. The actions keep a reference
// to `root`, which must outlive them. Call once, on the main thread.
void addBuiltinCommands(Command& root);

}  // namespace cli
