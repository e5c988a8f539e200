// No descriptor of the agent reaches a child: a child started while an HTTP
// exchange is under way sees its standard streams and nothing else.
#include <gtest/gtest.h>

#include <string>

#include "platform/http.h"
#include "platform/process.h"
#include "tests/support/misbehaving_server.h"

namespace platform {
namespace {

// Prints the descriptors above 2 that the shell itself holds. Built-ins only,
// so no command opens a descriptor of its own while the list is made.
constexpr char kListFds[] =
    "i=3; while [ $i -lt 1024 ]; do [ -e /proc/$$/fd/$i ] && echo $i; i=$((i+1)); done; true";

TEST(Descriptors, AChildSeesOnlyItsStandardStreams) {
  testsupport::MisbehavingServer server;
  server.setAnswer("/body", testsupport::answer(200, "text/plain", std::string(1000, 'x')));
  base::Result<RunResult> child = base::fail("not run");
  bool started = false;
  HttpClient client;
  // The child starts while the connection is open and libcurl's handle is busy.
  auto r = client.perform({.method = "GET", .url = server.url() + "/body"},
                          [&](const HttpResponse&, std::string_view) {
                            if (!started) {
                              started = true;
                              child = runProcess({"sh", "-c", kListFds}, {.captureStdout = true});
                            }
                            return true;
                          });
  ASSERT_TRUE(r) << r.error().text();
  ASSERT_TRUE(child) << child.error().text();
  EXPECT_TRUE(child->ok()) << child->statusText();
  EXPECT_EQ(child->output, "");
}

}  // namespace
}  // namespace platform
