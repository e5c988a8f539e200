// Shared ground for the fault campaigns: a registered key folder, fake
// `ollama` and `nvidia-smi` tools, a well-behaved model server, and checks
// that the key files and the agent's executable come out of a run unchanged.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "crypto/digest.h"
#include "tests/support/agent_process.h"
#include "tests/support/fake_manager.h"
#include "tests/support/fake_model_server.h"
#include "tests/support/fake_tools.h"
#include "tests/support/run_agent.h"

namespace faults {

inline std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// A field of /proc/PID/status in KiB ("VmHWM:", "VmRSS:"), or -1.
inline long procStatusKb(int pid, const std::string& key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key, 0) == 0) return std::stol(line.substr(key.size()));
  }
  return -1;
}

// The manager's envelope around `data` (a JSON text).
inline std::string envelope(const std::string& data) {
  return R"({"code":0,"msg":"success","requestID":"req-1","data":)" + data + "}";
}

// A pull answer's envelope holding one task; `content` is put in as it is
// (JSON string escapes and all).
inline std::string taskEnvelope(const std::string& id, const std::string& content) {
  return envelope(R"({"task":{"id":")" + id +
                  R"(","executor":"","createdAt":"2024-05-01T12:00:00Z","finishedAt":"0001-01-01T00:00:00Z","content":")" +
                  content + R"(","score":0,"status":1,"errMsg":""}})");
}

class FaultsFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    models_.setModels({"phi3:latest"});
    // 326 tokens in 6.13 s = 53.18 tokens/s; one 24 GiB GPU makes it 127.
    models_.setGenerateReply(
        {.body = testsupport::FakeModelServer::generateBody("hello", 26, 130000000, 300, 6000000000)});
    bin_.writeOllama(0);
    bin_.writeNvidiaSmi({.csv = "0, GPU-1, NVIDIA A10, 24576, 22000\n"});
    keys_ = work_.file("keys");
    testsupport::FakeManager registrar;
    auto reg = testsupport::runAgent({"register", "-p", keys_, "-e", registrar.endpoint(), "-r", "addr"});
    ASSERT_EQ(reg.status, 0) << reg.out << reg.err;
    privateKey_ = readAll(keys_ + "/private_key.pem");
    publicKey_ = readAll(keys_ + "/public_key.pem");
    exeDigest_ = crypto::sha256(readAll(ZELK_AGENT_EXE));
  }

  testsupport::AgentLaunch launch(const std::string& command, const std::string& endpoint,
                                  const std::string& ollamaHost) {
    testsupport::AgentLaunch l{.args = {command, "-p", keys_},
                               .env = {{"OLLAMA_HOST", ollamaHost}, {"TZ", "UTC"}},
                               .cwd = work_.path(),
                               .pathPrefix = bin_.dir()};
    if (!endpoint.empty()) {
      l.args.push_back("-e");
      l.args.push_back(endpoint);
    }
    return l;
  }

  // The key files and the executable as they were before the run.
  void expectNothingTouched() {
    EXPECT_EQ(readAll(keys_ + "/private_key.pem"), privateKey_);
    EXPECT_EQ(readAll(keys_ + "/public_key.pem"), publicKey_);
    EXPECT_TRUE(crypto::sha256(readAll(ZELK_AGENT_EXE)) == exeDigest_);
  }

  testsupport::TempDir work_;
  testsupport::FakeBin bin_;
  testsupport::FakeModelServer models_;
  std::string keys_;
  std::string privateKey_, publicKey_;
  decltype(crypto::sha256("")) exeDigest_{};
};

}  // namespace faults
