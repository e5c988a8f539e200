// Stop signals (SIGINT, SIGTERM) taken by one waiter instead of ending the
// process. Not an async handler: the signals are blocked in every thread and
// collected with sigwait.
#pragma once

namespace platform {

// Blocks SIGINT and SIGTERM in the calling thread; threads started afterwards
// inherit the mask. Call on the main thread before starting any other.
void blockStopSignals();

// Waits until SIGINT or SIGTERM is pending and takes it; returns its number.
// A signal that arrived earlier (while blocked) is taken at once.
int waitStopSignal();

}  // namespace platform
