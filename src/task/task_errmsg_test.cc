// A failed task's errMsg carries the model server's text cut to the length
// the log uses, with the same marker.
#include <gtest/gtest.h>

#include "ollama/client.h"
#include "task/task.h"
#include "tests/support/fake_model_server.h"

namespace task {
namespace {

TEST(ExecuteErrMsg, ALongErrorIsCut) {
  testsupport::FakeModelServer server;
  // A reply whose parse error quotes 5000 bytes of it back.
  server.setGenerateReply({200, "\"" + std::string(5000, 'a') + "\\q\""});
  Task t;
  t.ID = "task-1";
  t.Content = "prompt";
  testing::internal::CaptureStderr();
  const ExecuteResult result = t.Execute(
      {{}, "phi3:latest"}, ollama::Client(ollama::ServerAddress{"http", server.hostPort()}));
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(t.Status, kStatusFailed);
  ASSERT_TRUE(t.ErrMsg.starts_with("Generate error: json: ")) << t.ErrMsg;
  const size_t marker = t.ErrMsg.find("... [");
  ASSERT_NE(marker, std::string::npos) << t.ErrMsg;
  EXPECT_EQ(marker, 1024u);
  EXPECT_TRUE(t.ErrMsg.ends_with(" bytes cut]")) << t.ErrMsg;
  EXPECT_EQ(t.Result, "");
  // The log entry is cut the same way.
  EXPECT_NE(log.find(" Generate error: json: "), std::string::npos) << log;
  EXPECT_NE(log.find(" bytes cut]\n"), std::string::npos) << log;
}

}  // namespace
}  // namespace task
