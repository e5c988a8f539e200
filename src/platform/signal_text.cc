#include "platform/signal_text.h"

#include <signal.h>

#include <string_view>

namespace platform {
namespace {

struct SignalName {
  int sig;
  std::string_view text;
};

// By name, since the numbers differ between systems (SIGUSR1 is 10 on
// Linux, 30 on macOS). The wording is glibc's (string/siglist.h).
constexpr SignalName kSignalNames[] = {
    {SIGHUP, "Hangup"},
    {SIGINT, "Interrupt"},
    {SIGQUIT, "Quit"},
    {SIGILL, "Illegal instruction"},
    {SIGTRAP, "Trace/breakpoint trap"},
    {SIGABRT, "Aborted"},
    {SIGBUS, "Bus error"},
    {SIGFPE, "Floating point exception"},
    {SIGKILL, "Killed"},
    {SIGUSR1, "User defined signal 1"},
    {SIGSEGV, "Segmentation fault"},
    {SIGUSR2, "User defined signal 2"},
    {SIGPIPE, "Broken pipe"},
    {SIGALRM, "Alarm clock"},
    {SIGTERM, "Terminated"},
    {SIGCHLD, "Child exited"},
    {SIGCONT, "Continued"},
    {SIGSTOP, "Stopped (signal)"},
    {SIGTSTP, "Stopped"},
    {SIGTTIN, "Stopped (tty input)"},
    {SIGTTOU, "Stopped (tty output)"},
    {SIGURG, "Urgent I/O condition"},
    {SIGXCPU, "CPU time limit exceeded"},
    {SIGXFSZ, "File size limit exceeded"},
    {SIGVTALRM, "Virtual timer expired"},
    {SIGPROF, "Profiling timer expired"},
    {SIGWINCH, "Window changed"},
    {SIGIO, "I/O possible"},
    {SIGSYS, "Bad system call"},
#if defined(SIGSTKFLT)
    {SIGSTKFLT, "Stack fault"},
#endif
#if defined(SIGPWR)
    {SIGPWR, "Power failure"},
#endif
#if defined(SIGEMT)
    {SIGEMT, "EMT trap"},
#endif
#if defined(SIGINFO)
    {SIGINFO, "Information request"},
#endif
};

}  // namespace

std::string signalText(int sig) {
  for (const SignalName& n : kSignalNames) {
    if (n.sig == sig) return std::string(n.text);
  }
#if defined(SIGRTMIN)
  // glibc counts real-time signals from SIGRTMIN (after the two its threads
  // keep for themselves).
  if (sig >= SIGRTMIN && sig <= SIGRTMAX) return "Real-time signal " + std::to_string(sig - SIGRTMIN);
#endif
  return "Unknown signal " + std::to_string(sig);
}

}  // namespace platform
