// Text from the manager and the model server on the operator's terminal:
// control characters are shown escaped, and a huge body is cut with a marker.
#include <fstream>

#include <gtest/gtest.h>

#include "tests/support/fake_manager.h"
#include "tests/support/fake_model_server.h"
#include "tests/support/fake_tools.h"
#include "tests/support/run_agent.h"

namespace {

using testsupport::runAgent;
using testsupport::TempDir;

TEST(OutsideTextE2E, RegisterShowsTheManagersBodyEscapedAndCut) {
  TempDir keys;
  testsupport::FakeManager manager;
  const std::string body =
      "banned\n2030/01/01 00:00:00 Register successfully!\x1b[2J\x1b]0;owned\x07" +
      std::string(5000, 'x');
  manager.setAnswer(testsupport::kMgrRegisterPath, {400, "text/plain", body});
  auto r = runAgent({"register", "-p", keys.path(), "-e", manager.endpoint(), "-r", "addr"});
  EXPECT_EQ(r.status, 1);
  const std::string error = "response not 200, message is " + body;
  const std::string shownStart =
      "response not 200, message is banned\\n2030/01/01 00:00:00 Register "
      "successfully!\\x1b[2J\\x1b]0;owned\\x07";
  const size_t keptXs = 1024 - (error.size() - 5000);
  EXPECT_TRUE(r.out.ends_with("Registering...\nRegister error:  " + shownStart +
                              std::string(keptXs, 'x') + "... [" +
                              std::to_string(error.size() - 1024) + " bytes cut]\n"))
      << r.out;
  EXPECT_EQ(r.out.find('\x1b'), std::string::npos);
  EXPECT_EQ(r.err.find('\x1b'), std::string::npos);
}

TEST(OutsideTextE2E, CheckShowsTheModelServersErrorOnOneLine) {
  TempDir keys;
  std::ofstream(keys.file("public_key.pem")) << "-----BEGIN PUBLIC KEY-----\n";
  testsupport::FakeBin bin;
  bin.writeOllama(0);
  testsupport::FakeModelServer server;
  // An error as the model server's API returns one: the status, and the
  // message in the "error" member (docs.ollama.com/api/errors, "Error
  // messages").
  server.setTagsReply({500, R"({"error":"down\u001b[2J\nCheck Done"})"});
  testsupport::RunEnv env;
  env.set["PATH"] = bin.dir() + ":/usr/bin:/bin";
  env.set["OLLAMA_HOST"] = server.hostPort();
  auto r = runAgent({"check", "-p", keys.path()}, env);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("down\\x1b[2J\\nCheck Done\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << r.out;
  EXPECT_FALSE(r.out.ends_with("\nCheck Done\n")) << r.out;
}

TEST(OutsideTextE2E, PullProgressShowsTheStatusEscaped) {
  TempDir keys;
  std::ofstream(keys.file("public_key.pem")) << "-----BEGIN PUBLIC KEY-----\n";
  testsupport::FakeBin bin;
  bin.writeOllama(0);
  testsupport::FakeModelServer server;
  server.setModels({});
  // Progress lines as the pull endpoint streams them (docs/api.md, "Pull a
  // Model"), with a status no real server sends.
  testsupport::PullPlan plan;
  plan.lines = {
      R"({"status":"pulling \u001b[2J\nCheck Done","total":2300000000,"completed":150000000})",
      R"({"status":"success"})"};
  server.setPullPlan(plan);
  testsupport::RunEnv env;
  env.set["PATH"] = bin.dir() + ":/usr/bin:/bin";
  env.set["OLLAMA_HOST"] = server.hostPort();
  auto r = runAgent({"check", "-p", keys.path()}, env);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("\nProgress: status=pulling \\x1b[2J\\nCheck Done, total=2300000000, "
                       "completed=150000000\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << r.out;
}

}  // namespace
