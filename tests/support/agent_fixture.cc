#include "tests/support/agent_fixture.h"

#include "tests/support/run_agent.h"

namespace testsupport {

void AgentFixture::SetUp() {
  models_.setModels({"phi3:latest"});
  // 326 tokens in 6.13 s = 53.18 tokens/s; one 24 GiB GPU makes it 127.
  models_.setGenerateReply(
      {.body = FakeModelServer::generateBody("hello", 26, 130000000, 300, 6000000000)});
  bin_.writeOllama(0);
  bin_.writeNvidiaSmi({.csv = "0, GPU-1, NVIDIA A10, 24576, 22000\n"});
  keys_ = work_.file("keys");
  auto reg = runAgent({"register", "-p", keys_, "-e", manager_.endpoint(), "-r", "addr"});
  ASSERT_EQ(reg.status, 0) << reg.out << reg.err;
}

AgentLaunch AgentFixture::launch(const std::string& command, const std::string& endpoint,
                                 const std::string& ollamaHost) const {
  AgentLaunch l{.args = {command, "-p", keys_},
                .env = {{"OLLAMA_HOST", ollamaHost}, {"TZ", "UTC"}},
                .cwd = work_.path(),
                .pathPrefix = bin_.dir()};
  if (!endpoint.empty()) {
    l.args.push_back("-e");
    l.args.push_back(endpoint);
  }
  return l;
}

}  // namespace testsupport
