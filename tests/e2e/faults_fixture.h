// Shared ground for the fault campaigns: the agent fixture (a registered key
// folder, fake `ollama` and `nvidia-smi` tools, a well-behaved model server),
// the manager's envelopes, and checks that the key files and the agent's
// executable come out of a run unchanged.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "crypto/digest.h"
#include "tests/support/agent_fixture.h"
#include "tests/support/files.h"

namespace faults {

// The manager's envelope around `data` (a JSON text).
inline std::string envelope(const std::string& data) {
  return R"({"code":0,"msg":"success","requestID":"req-1","data":)" + data + "}";
}

// A pull answer's envelope holding one task; `content` is put in as it is
// (JSON string escapes and all).
inline std::string taskEnvelope(const std::string& id, const std::string& content) {
  return envelope(
      R"({"task":{"id":")" + id +
      R"(","executor":"","createdAt":"2024-05-01T12:00:00Z","finishedAt":"0001-01-01T00:00:00Z","content":")" +
      content + R"(","score":0,"status":1,"errMsg":""}})");
}

class FaultsFixture : public testsupport::AgentFixture {
 protected:
  void SetUp() override {
    AgentFixture::SetUp();
    if (HasFatalFailure()) return;
    privateKey_ = testsupport::readAll(keys_ + "/private_key.pem");
    publicKey_ = testsupport::readAll(keys_ + "/public_key.pem");
    exeDigest_ = crypto::sha256(testsupport::readAll(ZELK_AGENT_EXE));
  }

  // The key files and the executable as they were before the run.
  void expectNothingTouched() {
    EXPECT_EQ(testsupport::readAll(keys_ + "/private_key.pem"), privateKey_);
    EXPECT_EQ(testsupport::readAll(keys_ + "/public_key.pem"), publicKey_);
    EXPECT_TRUE(crypto::sha256(testsupport::readAll(ZELK_AGENT_EXE)) == exeDigest_);
  }

  std::string privateKey_, publicKey_;
  decltype(crypto::sha256("")) exeDigest_{};
};

}  // namespace faults
