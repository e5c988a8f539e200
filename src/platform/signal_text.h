// The names the agent gives signals that ended a child ("signal: killed").
#pragma once

#include <string>

namespace platform {

// The text for signal `sig`, as the GNU C library's strsignal(3) words it in
// the C locale: "Killed", "Terminated", "Real-time signal 3", "Unknown
// signal 99". A table of our own rather than the system's strsignal, so the
// agent says the same on every system (macOS's appends the number:
// "Killed: 9"). Signals only one system has get that system's wording in the
// same style. Pure; thread-safe.
std::string signalText(int sig);

}  // namespace platform
