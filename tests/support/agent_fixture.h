// A fixture for end-to-end runs of the agent's `start` and `check`: a work
// folder holding a key folder registered with a fake manager, fake `ollama`
// and `nvidia-smi` tools (one 24 GiB GPU) first on PATH, and a well-behaved
// model server that lists "phi3:latest" and answers a generation with 326
// tokens in 6.13 s, which that GPU scores at 127.
//
//   class MyTest : public testsupport::AgentFixture {};
//   TEST_F(MyTest, X) {
//     testsupport::AgentProcess agent(launch());
//     ...
//   }
#pragma once

#include <string>

#include <gtest/gtest.h>

#include "tests/support/agent_process.h"
#include "tests/support/fake_manager.h"
#include "tests/support/fake_model_server.h"
#include "tests/support/fake_tools.h"
#include "tests/support/files.h"

namespace testsupport {

class AgentFixture : public ::testing::Test {
 protected:
  void SetUp() override;

  // `zelk-agent <command> -p <keys>`, then `-e <endpoint>` unless it is
  // empty, with OLLAMA_HOST=ollamaHost and TZ=UTC, in the work folder, with
  // the fake tools first on PATH.
  AgentLaunch launch(const std::string& command, const std::string& endpoint,
                     const std::string& ollamaHost) const;
  // `start` against manager_ and models_.
  AgentLaunch launch() const { return launch("start", manager_.endpoint(), models_.hostPort()); }

  TempDir work_;
  FakeBin bin_;
  FakeManager manager_;  // the manager the keys were registered with
  FakeModelServer models_;
  std::string keys_;  // work_/keys
};

}  // namespace testsupport
