// Descriptors that a new program image must not inherit.
#pragma once

namespace platform {

// Marks every descriptor from 3 up close-on-exec, so that a program started
// next (a child, or this process's own execve) keeps only its standard
// streams. Our own descriptors are opened close-on-exec already; libcurl's
// wake-up socket pairs are not, and nothing else can reach them. One system
// call on Linux 5.11 and later, a walk over the descriptor table before.
// Thread-safe; a descriptor that another thread opens afterwards without
// the flag is not covered.
void closeOnExecPastStandardStreams();

}  // namespace platform
