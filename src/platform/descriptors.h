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

// socket(2) and pipe(2) with the new descriptors close-on-exec: in the one
// call where the system has the flag (Linux), else set right after (macOS,
// where children are spawned with no inherited descriptor anyway, so the
// moment between the two calls leaks nothing). Return what the system calls
// return, errno set on failure. Thread-safe.
int socketCloseOnExec(int family, int type, int protocol);
int pipeCloseOnExec(int fds[2]);

}  // namespace platform
