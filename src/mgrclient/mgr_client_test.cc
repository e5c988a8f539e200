/*
 * Runs the manager client against a fake manager server. The tests check the wire request, the
 * outcome for each status and content type across every operation, task decoding, and repeats on
 * failures with no answer. The ops table lets one loop drive all four operations, and the
 * fixture's client() records waits instead of sleeping so tries can be counted without delay. The
 * last test sleeps for real against a port nothing listens on, so it stands outside the fixture.
 */
#include "mgrclient/mgr_client.h"

#include <chrono>
#include <iostream>
#include <thread>

#include <gtest/gtest.h>

#include "tests/support/closed_port.h"
#include "tests/support/fake_manager.h"

namespace mgrclient {
namespace {

using std::chrono::milliseconds;
using testsupport::FakeManager;
using testsupport::ManagerAnswer;

// The four operations under one signature, so tables can run all of them.
struct Op {
  const char* name;
  const char* path;
  std::function<base::Status(MgrClient&)> call;
};

const std::vector<Op>& ops() {
  // The table is built once and shared by every test. Each entry calls one operation with
  // placeholder fields and reduces PullTask's result to a status, so all four share one signature.
  static const std::vector<Op> all = {
      {"Register", kRegisterPath,
       [](MgrClient& c) {
         return c.Register({"I", "addr", 1, "S"});
       }},
      {"Heartbeat", kHeartbeatPath,
       [](MgrClient& c) {
         return c.Heartbeat({"I", 1, "S"});
       }},
      {"PullTask", kPullTaskPath,
       [](MgrClient& c) -> base::Status {
         auto t = c.PullTask({"I", 1, "S"});
         // The task itself is dropped, since only success or the error matters to the tables.
         if (!t) return base::fail(t.error());
         return {};
       }},
      {"PushTaskResult", kPushTaskPath,
       [](MgrClient& c) {
         return c.PushTaskResult({"I", 1, Task{}, "S"});
       }},
  };
  return all;
}

class MgrClientTest : public ::testing::Test {
 protected:
  // Signature checks are turned off, as every request here carries a placeholder signature.
  void SetUp() override { manager_.setRequireValidSignature(false); }

  // A client whose waits between tries are recorded, not slept.
  MgrClient client(std::string endpoint = "") {
    MgrClientOptions o;
    o.exchange.sleep = [this](std::chrono::nanoseconds d) { waits_.push_back(d); };
    // An empty endpoint means the fake manager's own endpoint.
    return MgrClient(endpoint.empty() ? manager_.endpoint() : std::move(endpoint), std::move(o));
  }

  FakeManager manager_;
  std::vector<std::chrono::nanoseconds> waits_;
};

TEST_F(MgrClientTest, SendsOnePostWithJsonBody) {
  auto c = client();
  ASSERT_TRUE(c.Register({"I<d>", "0xABC", 1714536000, "S+/="}));
  const auto got = manager_.requestsTo(kRegisterPath);
  ASSERT_EQ(got.size(), 1u);
  const auto& r = got[0];
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.path, "/v1/ollama/register");
  EXPECT_EQ(
      r.body,
      R"({"identity":"I\u003cd\u003e","rewardAddress":"0xABC","timestamp":1714536000,"signature":"S+/="})");
  EXPECT_EQ(r.header("Content-Type"), "application/json");
  EXPECT_EQ(r.header("Content-Length"), std::to_string(r.body.size()));
  EXPECT_NE(r.header("Accept-Encoding").find("gzip"), std::string::npos);
  EXPECT_FALSE(r.header("User-Agent").empty());
  EXPECT_EQ(r.header("Authorization"), "");
}

TEST_F(MgrClientTest, OutcomeByStatusAndContentType) {
  struct Case {
    ManagerAnswer answer;
    std::string error;      // for Register, Heartbeat (empty: success)
    std::string pushError;  // for PushTaskResult
    std::string pullError;  // for PullTask
  };
  // An answer that was never decoded, or data without "task", makes PullTask fail while the other
  // three operations succeed.
  const std::string noData = "process pull task response error";
  // Rows run from successes below 400, through decode failures of a 2xx JSON body, to statuses of
  // 400 and more. The successes include a code of 500 inside a 200 body, since the code is never
  // examined. Every operation reports the decode failures alike, and PushTaskResult alone words
  // the 400-plus errors differently.
  const Case cases[] = {
      {{204, "application/json", ""}, "", "", noData},
      {{200, "text/plain", ""}, "", "", noData},
      {{200, "application/json", R"({"code":500,"msg":"failed","data":{}})"},
       "",
       "",
       "response content not contain task"},
      {{200, "application/json", ""},
       "json: unexpected end of input",
       "json: unexpected end of input",
       "json: unexpected end of input"},
      {{200, "application/json", R"({"code":"0"})"},
       "json: cannot read text into integer member code",
       "json: cannot read text into integer member code",
       "json: cannot read text into integer member code"},
      {{400, "text/plain", "bad signature"},
       "response not 200, message is bad signature",
       "resonse not 200, message is bad signature",
       "response not 200, message is bad signature"},
      {{503, "application/json", R"({"code":503})"},
       R"(response not 200, message is {"code":503})",
       R"(resonse not 200, message is {"code":503})",
       R"(response not 200, message is {"code":503})"},
      {{302, "application/json", "{}"}, "", "", noData},  // no Location: nothing to follow
  };
  for (const auto& c : cases) {
    for (const auto& op : ops()) {
      SCOPED_TRACE(std::string(op.name) + " " + std::to_string(c.answer.status) + " " +
                   c.answer.contentType + " " + c.answer.body);
      const int before = manager_.count(op.path);
      // One answer is queued per run, so each operation sees exactly the row's answer.
      manager_.queueAnswer(op.path, c.answer);
      auto m = client();
      const base::Status s = op.call(m);
      const std::string& want = op.path == std::string(kPushTaskPath)   ? c.pushError
                                : op.path == std::string(kPullTaskPath) ? c.pullError
                                                                        : c.error;
      if (want.empty()) {
        EXPECT_TRUE(s.has_value()) << s.error().text();
      } else {
        ASSERT_FALSE(s.has_value());
        EXPECT_EQ(s.error().text(), want);
      }
      EXPECT_EQ(manager_.count(op.path), before + 1);  // an answer is never repeated
    }
  }
  // No run waited, which means none of them was tried twice.
  EXPECT_TRUE(waits_.empty());
}

TEST_F(MgrClientTest, PullTaskDecodesTheHandedOutTask) {
  manager_.addTask(
      R"({"ID":"t1","executor":"","createdAt":"2024-05-01T02:00:00Z","finishedAt":null,)"
      R"("content":"Why is the sky blue? <b>","score":9007199254740993,"status":1,"extra":{}})");
  auto c = client();
  auto t = c.PullTask({"I", 1, "S"});
  ASSERT_TRUE(t.has_value()) << t.error().text();
  EXPECT_EQ(t->ID, "t1");
  EXPECT_EQ(t->Content, "Why is the sky blue? <b>");
  // 9007199254740993 (2^53 + 1) in the answer arrives as 9007199254740992, because the task passes
  // through 64-bit floats on the way.
  EXPECT_EQ(t->Score, 9007199254740992);
  EXPECT_EQ(t->Status, 1);
  EXPECT_TRUE(t->FinishedAt.isZero());

  // Bytes that are not UTF-8 read as U+FFFD, as in any other text.
  manager_.addTask(
      "{\"id\":\"t2\",\"content\":\"a\xff"
      "b\"}");
  auto latin = client().PullTask({"I", 1, "S"});
  ASSERT_TRUE(latin.has_value()) << latin.error().text();
  // The literals are split after each hex escape, because C++ would otherwise read the following
  // 'b' as another hex digit. \xEF\xBF\xBD is U+FFFD in UTF-8.
  EXPECT_EQ(latin->Content,
            "a\xEF\xBF\xBD"
            "b");

  // Nothing left: {"data":{}}.
  auto none = client().PullTask({"I", 1, "S"});
  // Both tasks have been handed out, so the third pull's data has no "task".
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().text(), "response content not contain task");
}

TEST_F(MgrClientTest, LargeAnswerArrivesWhole) {
  // Big enough that the server compresses it when gzip is offered.
  const std::string content(200000, 'x');
  // 200000 bytes stays far under the 32 MiB limit, so the content must come back unchanged whether
  // or not it travels compressed.
  manager_.addTask(R"({"id":"big","content":")" + content + R"("})");
  auto t = client().PullTask({"I", 1, "S"});
  ASSERT_TRUE(t.has_value()) << t.error().text();
  EXPECT_EQ(t->Content, content);
}

TEST_F(MgrClientTest, EndpointIsAPlainPrefix) {
  // The endpoint is concatenated as is: its trailing '/' plus the path's leading '/' give a path
  // that starts with two slashes.
  auto c = client(manager_.endpoint() + "/");
  ASSERT_TRUE(c.Heartbeat({"I", 1, "S"}));
  const auto got = manager_.requests();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].path, "//v1/ollama/heartbeat");
}

TEST_F(MgrClientTest, FailuresWithoutAnswerAreTriedFourTimes) {
  {
    SCOPED_TRACE("endpoint without scheme");
    waits_.clear();
    auto c = client(fmt::format("127.0.0.1:{}", manager_.port()));
    auto s = c.Heartbeat({"I", 1, "S"});
    ASSERT_FALSE(s.has_value());
    EXPECT_EQ(s.error().kind(), base::ErrorKind::kTransport);
    EXPECT_NE(s.error().text().find("unsupported protocol scheme"), std::string::npos);
    EXPECT_EQ(waits_.size(), 3u);
    EXPECT_EQ(manager_.requests().size(), 0u);
  }
  {
    SCOPED_TRACE("connection closed in the middle of the body");
    waits_.clear();
    // Every try gets the same cut-off body, so each one fails without an answer and the server
    // counts all four.
    manager_.setAnswer(kHeartbeatPath, {200, "application/json",
                                        R"({"code":0,"msg":"a message long enough to cut"})",
                                        milliseconds(0), /*closeMidBody=*/true});
    auto c = client();
    auto s = c.Heartbeat({"I", 1, "S"});
    ASSERT_FALSE(s.has_value());
    EXPECT_EQ(s.error().kind(), base::ErrorKind::kTransport);
    EXPECT_EQ(waits_.size(), 3u);
    EXPECT_EQ(manager_.count(kHeartbeatPath), 4);
  }
}

TEST_F(MgrClientTest, OversizedAndSlowAnswersCountAsNoAnswer) {
  {
    SCOPED_TRACE("body over the limit");
    manager_.setAnswer(kRegisterPath, {200, "text/plain", std::string(5000, 'a')});
    MgrClientOptions o;
    // Gzip is off so that the 5000-byte body crosses the wire at full size; compressed, a run of
    // 'a' would slip under the 1000-byte limit.
    o.http.maxBodyBytes = 1000;
    o.http.acceptGzip = false;
    o.exchange.sleep = [](std::chrono::nanoseconds) {};
    MgrClient c(manager_.endpoint(), std::move(o));
    auto s = c.Register({"I", "", 1, "S"});
    ASSERT_FALSE(s.has_value());
    EXPECT_EQ(s.error().kind(), base::ErrorKind::kTransport);
    EXPECT_EQ(manager_.count(kRegisterPath), 4);
  }
  {
    SCOPED_TRACE("try running out of time");
    manager_.setAnswer(kHeartbeatPath, {200, "application/json", "{}", milliseconds(5000)});
    MgrClientOptions o;
    // A 1 s limit against a 5 s delay times each try out, and two attempts keep the test short.
    o.http.totalTimeout = std::chrono::seconds(1);
    o.exchange.attempts = 2;
    o.exchange.sleep = [](std::chrono::nanoseconds) {};
    MgrClient c(manager_.endpoint(), std::move(o));
    auto s = c.Heartbeat({"I", 1, "S"});
    ASSERT_FALSE(s.has_value());
    EXPECT_EQ(s.error().kind(), base::ErrorKind::kTransport);
    EXPECT_EQ(manager_.count(kHeartbeatPath), 2);
  }
}

TEST(MgrClientRefusedTest, FourTriesSpacedOut) {
  // With real sleeps and a refused connection, the transport error is repeated four times with
  // real waits between tries.
  const testsupport::ClosedPort closed;  // nothing listens there
  const int port = closed.port();
  using Clock = std::chrono::steady_clock;
  std::vector<Clock::time_point> resumed;
  MgrClientOptions o;
  // Each wait sleeps for real and then records when the thread resumed.
  o.exchange.sleep = [&](std::chrono::nanoseconds d) {
    std::this_thread::sleep_for(d);
    resumed.push_back(Clock::now());
  };
  MgrClient c(fmt::format("http://127.0.0.1:{}", port), std::move(o));
  const auto start = Clock::now();
  auto s = c.Register({"I", "", 1, "S"});
  const auto total = Clock::now() - start;
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error().kind(), base::ErrorKind::kTransport);
  EXPECT_NE(
      s.error().text().find(fmt::format("Post \"http://127.0.0.1:{}/v1/ollama/register\"", port)),
      std::string::npos)
      << s.error().text();
  ASSERT_EQ(resumed.size(), 3u);  // three waits: four tries
  // Loose: the waits add up to at least 100 + 100 + 200 ms.
  EXPECT_GE(total, milliseconds(400));
  EXPECT_LT(total, std::chrono::seconds(10));
  auto ms = [](auto d) { return std::chrono::duration_cast<milliseconds>(d).count(); };
  // The timings are printed for reading and are not checked beyond the loose bounds above.
  std::cout << "refused port: tries resumed after " << ms(resumed[0] - start) << ", "
            << ms(resumed[1] - start) << ", " << ms(resumed[2] - start) << " ms; failed after "
            << ms(total) << " ms\n";
}

}  // namespace
}  // namespace mgrclient
