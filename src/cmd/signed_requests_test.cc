/*
 * Checks the signed requests against a fake manager. For each request it records the body, the
 * bytes the signature was verified over, and whether that signature held. The fixture creates a
 * fresh key pair in a temporary folder and reads its identity. Each test sends real requests and
 * compares the recorded body byte for byte with the expected layout.
 */
#include "cmd/signed_requests.h"

#include <functional>

#include <gtest/gtest.h>

#include "base/json_writer.h"
#include "crypto/digest.h"
#include "crypto/identity.h"
#include "crypto/key_store.h"
#include "crypto/signature.h"
#include "mgrclient/mgr_client.h"
#include "mgrclient/wire.h"
#include "tests/support/fake_manager.h"
#include "tests/support/run_agent.h"

namespace cmd {
namespace {

using testsupport::FakeManager;
using testsupport::ManagerAnswer;
using testsupport::ManagerRequest;

class SignedRequestsTest : public ::testing::Test {
 protected:
  // Key generation writes its progress lines to a throwaway output. identity_ is then the value
  // each request must carry.
  void SetUp() override {
    base::StringOutput out;  // the key store's lines
    ASSERT_TRUE(crypto::generateECDSAKeys(keys_.path(), out));
    auto id = crypto::GetIdentity(keys_.path());
    ASSERT_TRUE(id.has_value());
    identity_ = *id;
  }

  // The one request the manager saw at `path`, checked for what every signed
  // request carries.
  ManagerRequest only(const char* path) {
    // Returning an empty request after a failed count check keeps got[0] from being read out of
    // range.
    const auto got = manager_.requestsTo(path);
    EXPECT_EQ(got.size(), 1u);
    if (got.empty()) return {};
    const ManagerRequest& r = got[0];
    EXPECT_TRUE(r.signatureValid) << r.verifyError;
    EXPECT_EQ(r.json.value("identity", ""), identity_);
    return r;
  }

  testsupport::TempDir keys_;
  FakeManager manager_;
  std::string identity_;
};

TEST_F(SignedRequestsTest, HeartbeatAndPullSignTheDecimalTimestamp) {
  const int64_t before = base::unixNow();
  ASSERT_TRUE(reportHeartbeat(keys_.path(), manager_.endpoint()));
  manager_.addTask(R"({"id":"t1","createdAt":"2024-05-01T02:00:00Z","content":"hi","status":1})");
  auto task = getTask(keys_.path(), manager_.endpoint());
  ASSERT_TRUE(task.has_value()) << task.error().text();
  const int64_t after = base::unixNow();

  for (const char* path : {testsupport::kMgrHeartbeatPath, testsupport::kMgrPullPath}) {
    SCOPED_TRACE(path);
    const ManagerRequest r = only(path);
    const int64_t ts = r.json.value("timestamp", int64_t{0});
    EXPECT_GE(ts, before);
    EXPECT_LE(ts, after);
    EXPECT_EQ(r.signedBytes, std::to_string(ts));
    // Present-day Unix seconds have ten digits, so the check also rules out padding and signs.
    EXPECT_EQ(r.signedBytes.size(), 10u);
    // The body must match field order and layout exactly. The signature is taken from the parsed
    // body and re-encoded as a JSON string.
    EXPECT_EQ(r.body, fmt::format(R"({{"identity":"{}","timestamp":{},"signature":{}}})", identity_,
                                  ts, base::jsonString(r.json.value("signature", ""))));
  }
  EXPECT_EQ(task->ID, "t1");
  EXPECT_EQ(task->Content, "hi");
  EXPECT_EQ(task->Status, 1);
  EXPECT_EQ(base::formatRFC3339Nano(task->CreatedAt), "2024-05-01T02:00:00Z");
  EXPECT_EQ(task->Result, "");
}

TEST_F(SignedRequestsTest, RegisterSignsAddressThenTimestamp) {
  const std::string forty = "0x1234567890abcdef1234567890abcdef12345678";
  // Three addresses: an ordinary one, an empty one that leaves only the timestamp signed, and a
  // 42-character one long enough for the truncation check below.
  for (const std::string& address : {std::string("0xABC"), std::string(), forty}) {
    SCOPED_TRACE(address);
    FakeManager manager;
    ASSERT_TRUE(registerAgent(manager.endpoint(), keys_.path(), address));
    const auto got = manager.requestsTo(testsupport::kMgrRegisterPath);
    ASSERT_EQ(got.size(), 1u);
    const ManagerRequest& r = got[0];
    EXPECT_TRUE(r.signatureValid) << r.verifyError;
    const int64_t ts = r.json.value("timestamp", int64_t{0});
    EXPECT_EQ(r.signedBytes, address + std::to_string(ts));
    const std::string signature = r.json.value("signature", "");
    EXPECT_EQ(
        r.body,
        fmt::format(R"({{"identity":"{}","rewardAddress":"{}","timestamp":{},"signature":"{}"}})",
                    identity_, address, ts, signature));
    if (address.size() >= 32) {
      // Only the first 32 bytes take part: any tail verifies alike.
      auto other =
          crypto::verifySignature(identity_, address.substr(0, 32) + "anything else", signature);
      ASSERT_TRUE(other.has_value());
      EXPECT_TRUE(*other);
    }
  }
}

TEST_F(SignedRequestsTest, PushSignsTheDigestOfTheTaskMember) {
  task::Task t;
  // The angle brackets in the ID, the quotes and ampersand in Content, and the offset finish time
  // exercise the encoder's escaping and its time format.
  t.ID = "t<1>";
  t.Executor = identity_;
  t.CreatedAt = *base::parseRFC3339("2024-05-01T02:00:00Z");
  t.FinishedAt = *base::parseRFC3339("2024-05-01T04:00:03.25+02:00");
  t.Content = "Say \"hi\" & go";
  t.Score = 4321;
  t.Status = task::kStatusFinished;
  t.ErrMsg = "";
  t.Result = "the generated text stays here";
  ASSERT_TRUE(pushTaskResult(keys_.path(), manager_.endpoint(), t));

  const ManagerRequest r = only(testsupport::kMgrPushPath);
  // The expected text comes from the same encoder, so the check is that the body's task member
  // equals that encoding exactly.
  const std::string taskText = mgrclient::encodeTask(toWireTask(t));
  EXPECT_EQ(r.taskText, taskText);
  const auto digest = crypto::sha256(r.taskText);
  // The signed bytes are the raw 32-byte digest of the task text as the manager received it.
  EXPECT_EQ(r.signedBytes, std::string(reinterpret_cast<const char*>(digest.data()), 32));
  EXPECT_EQ(r.body, fmt::format(R"({{"identity":"{}","timestamp":{},"task":{},"signature":{}}})",
                                identity_, r.json.value("timestamp", int64_t{0}), taskText,
                                base::jsonString(r.json.value("signature", ""))));
  // No "result" appears anywhere in the body: the generated text stays local.
  EXPECT_EQ(r.body.find("result"), std::string::npos);
  EXPECT_NE(taskText.find(R"("createdAt":"2024-05-01T02:00:00Z")"), std::string::npos);
  // The finish time keeps its +02:00 offset and its .25 fraction instead of being turned into UTC.
  EXPECT_NE(taskText.find(R"("finishedAt":"2024-05-01T04:00:03.25+02:00")"), std::string::npos);
  EXPECT_NE(taskText.find(R"("id":"t\u003c1\u003e")"), std::string::npos);
}

TEST_F(SignedRequestsTest, ManagerErrorsPassUnchanged) {
  // The two answers differ in status and text. Each message must come back exactly as the client
  // words it.
  manager_.queueAnswer(testsupport::kMgrPullPath, {400, "text/plain", "no such agent"});
  manager_.queueAnswer(testsupport::kMgrPushPath, {500, "text/plain", "later"});
  auto pulled = getTask(keys_.path(), manager_.endpoint());
  ASSERT_FALSE(pulled.has_value());
  EXPECT_EQ(pulled.error().text(), "response not 200, message is no such agent");
  auto pushed = pushTaskResult(keys_.path(), manager_.endpoint(), task::Task{});
  ASSERT_FALSE(pushed.has_value());
  EXPECT_EQ(pushed.error().text(), "resonse not 200, message is later");
}

TEST_F(SignedRequestsTest, ManagerRefusesASignatureOverOtherBytes) {
  // The check above is only worth something if a wrong signature fails it.
  const int64_t ts = base::unixNow();
  // Signing ts + 1 while sending ts gives a well-formed signature over the wrong bytes.
  auto wrong = crypto::SignBase64(keys_.path(), std::to_string(ts + 1));
  ASSERT_TRUE(wrong.has_value());
  auto s = mgrclient::NewMgrClient(manager_.endpoint()).Heartbeat({identity_, ts, *wrong});
  ASSERT_FALSE(s.has_value());
  // rfind at position 0 is a prefix test, so the manager's own message after the prefix is not
  // pinned.
  EXPECT_EQ(s.error().text().rfind("response not 200, message is ", 0), 0u);
  const auto got = manager_.requestsTo(testsupport::kMgrHeartbeatPath);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_FALSE(got[0].signatureValid);
}

TEST(SignedRequestsNoKeyTest, NothingIsSentWithoutThePrivateKey) {
  testsupport::TempDir empty;
  FakeManager manager;
  const std::string ep = manager.endpoint();
  const std::string dir = empty.path();
  // One call per request kind. getTask is wrapped to drop its task so that all four calls yield a
  // Status.
  const std::vector<std::function<base::Status()>> calls = {
      [&] { return registerAgent(ep, dir, "addr"); },
      [&] { return reportHeartbeat(dir, ep); },
      [&]() -> base::Status {
        auto t = getTask(dir, ep);
        if (!t) return base::fail(t.error());
        return {};
      },
      [&] { return pushTaskResult(dir, ep, task::Task{}); },
  };
  for (const auto& call : calls) {
    const base::Status s = call();
    ASSERT_FALSE(s.has_value());
    // Each call must fail while loading the private key, before any request is built.
    EXPECT_EQ(s.error().text().rfind("load private key error: reading pem file error: ", 0), 0u)
        << s.error().text();
  }
  EXPECT_TRUE(manager.requests().empty());
}

}  // namespace
}  // namespace cmd
