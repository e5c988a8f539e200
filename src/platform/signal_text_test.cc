#include "platform/signal_text.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <string.h>

namespace platform {
namespace {

// The texts children's ends are reported with, as they read on Linux.
TEST(SignalText, NamesTheCommonSignals) {
  const struct {
    int sig;
    const char* text;
  } cases[] = {
      {SIGKILL, "Killed"},         {SIGTERM, "Terminated"},   {SIGINT, "Interrupt"},
      {SIGSEGV, "Segmentation fault"}, {SIGABRT, "Aborted"},  {SIGPIPE, "Broken pipe"},
      {SIGUSR1, "User defined signal 1"}, {0, "Unknown signal 0"}, {4096, "Unknown signal 4096"},
  };
  for (const auto& c : cases) EXPECT_EQ(signalText(c.sig), c.text) << c.sig;
}

// On glibc the table must say what strsignal says, for every number, so the
// texts the agent printed before it had a table stay as they were.
TEST(SignalText, MatchesTheCLibraryOnGlibc) {
#if defined(__GLIBC__)
  for (int sig = -1; sig <= 70; ++sig) EXPECT_EQ(signalText(sig), ::strsignal(sig)) << sig;
#else
  GTEST_SKIP() << "the texts are glibc's";
#endif
}

}  // namespace
}  // namespace platform
