// Stop signals (SIGINT, SIGTERM) taken by one waiter instead of ending the
// process. Not an async handler: the signals are blocked in every thread and
// collected by the waiter.
//
// A stop and a replacement of the process image (the restart after an
// update) exclude each other. While a replacement is under way the waiter
// leaves stop signals pending: a blocked, pending signal survives execve, so
// the new image takes it once it waits for one (for `start`, when its
// start-up ends). Once the waiter has taken a stop, no replacement begins.
#pragma once

namespace platform {

// Blocks SIGINT and SIGTERM in the calling thread; threads started afterwards
// inherit the mask. Call on the main thread before starting any other.
void blockStopSignals();

// Waits until SIGINT or SIGTERM is pending while no replacement of the
// process image is under way, then marks the process as stopping, takes the
// signal and returns its number. A signal that arrived earlier (while
// blocked) is taken at once. From then on beginImageReplacement() fails.
// Thread-safe.
int waitStopSignal();

// Called right before the process image is replaced: false when a stop has
// been taken already (the process is ending; do not replace it). Otherwise
// stop signals stay pending until endImageReplacement(). Keep the stop
// signals blocked across the execve. Thread-safe.
bool beginImageReplacement();

// The image was not replaced after all: the waiter takes stop signals again.
void endImageReplacement();

}  // namespace platform
