// How the two tools end: on SIGINT or SIGTERM, or after a set time.
#pragma once

#include <chrono>
#include <optional>

namespace devtools {

// Blocks SIGINT and SIGTERM in the calling thread and in every thread started
// after it. Call first thing in main, before any server thread starts.
void prepareStopSignals();

// Waits until SIGINT or SIGTERM arrives, or `limit` has passed. Returns the
// signal's number, or 0 when the time ran out. Call once, from main.
int waitForStop(std::optional<std::chrono::seconds> limit);

}  // namespace devtools
