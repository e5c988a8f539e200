// Where a child runs: its own process group, and on request its own session.
#include <gtest/gtest.h>

#include <sstream>

#include "platform/process.h"

namespace platform {
namespace {

struct Ids {
  long pid = 0, pgid = 0, sid = 0;
};

// The child's own ids, read from /proc/self/stat by the shell that is the
// child (fields 1, 5 and 6; the command name "sh" holds no blank).
Ids childIds(const RunOptions& base) {
  RunOptions options = base;
  options.captureStdout = true;
  auto r = runProcess({"sh", "-c", "cut -d' ' -f1,5,6 /proc/$$/stat"}, options);
  EXPECT_TRUE(r && r->ok()) << (r ? r->statusText() : r.error().text());
  Ids ids;
  if (r) std::istringstream(r->output) >> ids.pid >> ids.pgid >> ids.sid;
  return ids;
}

TEST(RunProcessSession, ChildLeadsItsGroupAndOnRequestItsSession) {
  const Ids plain = childIds({});
  ASSERT_GT(plain.pid, 0);
  EXPECT_EQ(plain.pgid, plain.pid);
  EXPECT_NE(plain.sid, plain.pid);  // still in this process's session

  const Ids own = childIds({.newSession = true});
  ASSERT_GT(own.pid, 0);
  EXPECT_EQ(own.pgid, own.pid);  // so a time-out still kills the whole group
  EXPECT_EQ(own.sid, own.pid);
}

TEST(RunProcessSession, NoControllingTerminalInANewSession) {
  // Opening /dev/tty fails without a controlling terminal, whether or not
  // the test itself runs on one.
  auto r = runProcess({"sh", "-c", "exec 3</dev/tty"}, {.newSession = true});
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->ok());
}

}  // namespace
}  // namespace platform
