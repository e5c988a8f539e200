/*
 * Drives Client against in-process fake servers and checks both the requests it sends and how it
 * turns replies into results and errors. FakeModelServer answers the three endpoints from
 * configurable plans and records each request. MisbehavingServer sends raw or paced HTTP to test
 * stalls, broken streams and size caps. deadAddress gives a port with nothing listening, for
 * transport failures. Many tests run a table of cases against one server, replacing its plan on
 * each pass, and expected errors ending in * are compared as prefixes.
 */
#include "ollama/client.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include <fmt/format.h>

#include "tests/support/closed_port.h"
#include "tests/support/fake_model_server.h"
#include "tests/support/fake_tools.h"
#include "tests/support/misbehaving_server.h"

namespace ollama {
namespace {

using testsupport::FakeModelServer;
using testsupport::PullPlan;
using testsupport::ReplyPlan;

// Plain http to the fake's host:port, with default Limits.
Client clientFor(const FakeModelServer& server) {
  return Client(ServerAddress{"http", server.hostPort()});
}

// An address where nothing listens, for the whole test binary.
ServerAddress deadAddress() {
  // Static, so the same closed port object lives as long as the program and every call returns its
  // address.
  static const testsupport::ClosedPort gone;
  return ServerAddress{"http", gone.hostPort()};
}

// Fixed status and total, with only completed varying, so expected output can be built from the
// same numbers.
std::string progressLine(int64_t completed) {
  return fmt::format(R"({{"status":"pulling x","total":900000000,"completed":{}}})", completed);
}

// Runs a pull and returns its result and what it printed.
std::pair<base::Status, std::string> pull(const Client& c,
                                          const std::string& model = "phi3:latest") {
  // StringOutput collects every line PullModel writes, so the exact text can be compared.
  base::StringOutput out;
  auto s = c.PullModel(model, out);
  return {s, out.text()};
}

// Checks the method, path and both JSON headers, and that listing sends the agent's User-Agent.
// The prefix and " (" checks avoid depending on the build's version string.
TEST(OllamaClient, ListModelsSendsTheNamedRequestAndReadsNames) {
  FakeModelServer server;
  server.setModels({"phi3:mini", "phi3:latest"});
  auto list = clientFor(server).ListModels();
  ASSERT_TRUE(list) << list.error().text();
  ASSERT_EQ(list->models.size(), 2u);
  EXPECT_EQ(list->models[1].name, "phi3:latest");

  const auto reqs = server.requests();
  // Exactly one request reached the server for one listing.
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "GET");
  EXPECT_EQ(reqs[0].path, "/api/tags");
  EXPECT_EQ(reqs[0].header("Content-Type"), "application/json");
  EXPECT_EQ(reqs[0].header("Accept"), "application/json");
  EXPECT_EQ(reqs[0].header("User-Agent"), userAgent());
  EXPECT_TRUE(userAgent().starts_with("zelk-agent/")) << userAgent();
  EXPECT_NE(userAgent().find(" ("), std::string::npos);
}

// Covers each branch of replyMessage and the empty-body rule. An error member gives its text. An
// empty member or empty body gives the fixed text. A non-JSON body and a non-string error both
// come back as the raw body. A 200 reply that does not decode keeps the decoder's text.
TEST(OllamaClient, ListModelsReplies) {
  struct Case {
    int status;
    const char* body;
    std::optional<std::string> error;  // nullopt: success
    size_t models = 0;
  } cases[] = {
      {500, R"({"error":"boom"})", "boom"},
      {500, R"({"status":"x"})",
       "something went wrong, please see the ollama server logs for details"},
      {500, "", "something went wrong, please see the ollama server logs for details"},
      {502, "Bad Gateway from proxy", "Bad Gateway from proxy"},
      {404, R"({"error":7})", R"({"error":7})"},
      {200, "", std::nullopt, 0},
      {200, R"({"models":[{"name":"a"}]})", std::nullopt, 1},
      {200, R"({"models":[{"name":1}]})", "json: cannot read number 1 into text member name"},
  };
  // One server serves every case; setTagsReply replaces its answer before each call.
  FakeModelServer server;
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{} {}", c.status, c.body));
    server.setTagsReply(ReplyPlan{c.status, c.body});
    auto list = clientFor(server).ListModels();
    if (c.error) {
      ASSERT_FALSE(list);
      EXPECT_EQ(list.error().text(), *c.error);
    } else {
      ASSERT_TRUE(list) << list.error().text();
      EXPECT_EQ(list->models.size(), c.models);
    }
  }
}

// kTransport tells a connection failure apart from a server that answered with an error.
TEST(OllamaClient, ListModelsWithoutServerIsATransportError) {
  auto list = Client(deadAddress()).ListModels();
  ASSERT_FALSE(list);
  EXPECT_EQ(list.error().kind(), base::ErrorKind::kTransport);
}

// With the fake's default plan, only three lines clear the progress step. The recorded body shows
// the empty credential and name members that a pull request always carries.
TEST(OllamaClient, PullPrintsProgressEveryHundredMillionBytes) {
  FakeModelServer server;
  auto [status, out] = pull(clientFor(server));
  ASSERT_TRUE(status) << status.error().text();
  EXPECT_EQ(out,
            "Progress: status=pulling eb5b91914340, total=2176178913, completed=150000000\n"
            "Progress: status=pulling eb5b91914340, total=2176178913, completed=1200000000\n"
            "Progress: status=pulling eb5b91914340, total=2176178913, completed=2150000000\n");
  const auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].path, "/api/pull");
  EXPECT_EQ(reqs[0].body, R"({"model":"phi3:latest","username":"","password":"","name":""})");
  EXPECT_EQ(reqs[0].header("Accept"), "application/x-ndjson");
  EXPECT_EQ(reqs[0].header("Content-Type"), "application/json");
  EXPECT_EQ(reqs[0].header("User-Agent"), userAgent());
}

// Boundaries of the kProgressStep rule. 99999999 stays silent and exactly 100000000 prints. Later
// prints are measured from the last printed value, not the last seen one. For the minimum int64,
// wrappingSub against 0 stays negative, so only the later 100000000 prints.
TEST(OllamaClient, PullProgressMarks) {
  struct Case {
    std::vector<int64_t> completed;
    std::vector<int64_t> printed;
  } cases[] = {
      {{99999999}, {}},
      {{100000000}, {100000000}},
      {{100000000, 199999999, 200000000}, {100000000, 200000000}},
      // Falling back: nothing until it climbs 100,000,000 above the last print.
      {{300000000, 50000000, 399999999, 400000000}, {300000000, 400000000}},
      // Negative values do not wrap into a print.
      {{-9223372036854775807 - 1, 100000000}, {100000000}},
  };
  FakeModelServer server;
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.completed));
    PullPlan plan;
    plan.lines.push_back(R"({"status":"pulling manifest"})");  // no completed: never prints
    for (int64_t v : c.completed) plan.lines.push_back(progressLine(v));
    server.setPullPlan(plan);
    auto [status, out] = pull(clientFor(server));
    ASSERT_TRUE(status) << status.error().text();
    // The expected output uses the fixed status and total of progressLine for each printed value.
    std::string want;
    for (int64_t v : c.printed) {
      want += fmt::format("Progress: status=pulling x, total=900000000, completed={}\n", v);
    }
    EXPECT_EQ(out, want);
  }
}

// One case per failure path in PullModel. A case's error must match exactly, or by prefix when it
// ends in *, and nothing may be printed.
TEST(OllamaClient, PullFailures) {
  // One byte over kMaxPullLine.
  const std::string huge(kMaxPullLine + 1, ' ');
  struct Case {
    const char* name;
    PullPlan plan;
    std::string error;  // exact, or a prefix when it ends in "*"
  } cases[] = {
      {"error line stops at once",
       {200, {R"({"error":"pull model manifest: file does not exist"})", progressLine(500000000)}},
       "pull model manifest: file does not exist"},
      {"error after progress", {200, {progressLine(10), R"({"error":"disk full"})"}}, "disk full"},
      {"status without error line", {404, {R"({"status":"nope"})"}}, "404 Not Found"},
      {"status with error line", {500, {R"({"error":"broken"})"}}, "broken"},
      {"status without lines", {404, {}}, "404 Not Found"},
      {"not json", {200, {"<html>"}}, "unmarshal: json: *"},
      {"empty line", {200, {""}}, "unmarshal: json: unexpected end of input"},
      {"error not a string", {200, {R"({"error":{"code":1}})"}}, "unmarshal: json: *"},
      {"bad progress member",
       {200, {R"({"status":"x","completed":"lots"})"}},
       "json: cannot read text into integer member completed"},
      {"line too long", {200, {huge}}, "pull reply line longer than 512000 bytes"},
      {"stream breaks off",
       {200, {progressLine(1)}, /*breakOff=*/true},
       "Post \"http://127.0.0.1:*"},
  };
  FakeModelServer server;
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.setPullPlan(c.plan);
    auto [status, out] = pull(clientFor(server));
    ASSERT_FALSE(status);
    if (c.error.ends_with('*')) {
      EXPECT_TRUE(status.error().text().starts_with(c.error.substr(0, c.error.size() - 1)))
          << status.error().text();
    } else {
      EXPECT_EQ(status.error().text(), c.error);
    }
    // Empty output also proves that the first case stopped at its error line, before the following
    // 500000000 progress line could print.
    EXPECT_EQ(out, "");
  }
}

// A line of exactly kMaxPullLine bytes must be read, so the limit is inclusive; the unknown pad
// member does not upset the progress decoder.
TEST(OllamaClient, PullLineAtTheLimitIsRead) {
  FakeModelServer server;
  std::string line = R"({"status":"ok","pad":")";
  // The pad length is the limit minus the opening text minus the two closing characters, so the
  // total lands exactly on the limit.
  line += std::string(kMaxPullLine - line.size() - 2, 'x') + "\"}";
  ASSERT_EQ(line.size(), kMaxPullLine);
  server.setPullPlan(PullPlan{200, {line, R"({"status":"success"})"}});
  auto [status, out] = pull(clientFor(server));
  EXPECT_TRUE(status) << status.error().text();
}

TEST(OllamaClient, PullWithoutServerFails) {
  auto [status, out] = pull(Client(deadAddress()));
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().kind(), base::ErrorKind::kTransport);
}

// Generate sends the HTTP client's default User-Agent, unlike listing and pulling. Its body always
// carries every member, with stream false and options null.
TEST(OllamaClient, GenerateSendsOneNonStreamedRequestAndDecodesTheReply) {
  FakeModelServer server;
  auto reply = clientFor(server).Generate("phi3:latest", "Say \"hi\"\n");
  ASSERT_TRUE(reply) << reply.error().text();
  EXPECT_EQ(reply->response, "Hello!");
  EXPECT_EQ(reply->promptEvalCount, 26);
  EXPECT_EQ(reply->evalDuration, 6000000000);

  const auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].path, "/api/generate");
  EXPECT_EQ(reqs[0].header("Content-Type"), "application/json");
  EXPECT_EQ(reqs[0].header("User-Agent"), "zelk-agent");
  EXPECT_EQ(reqs[0].body,
            R"({"model":"phi3:latest","prompt":"Say \"hi\"\n","system":"","template":"",)"
            R"("stream":false,"format":"","options":null})");
}

TEST(OllamaClient, GenerateDecodesRealReplyShapes) {
  FakeModelServer server;
  const Client c = clientFor(server);
  testsupport::GenerateShape full;
  full.response = "Rayleigh <scattering> & \u2028more";
  full.totalDuration = 5043500667;
  full.loadDuration = 5025959;
  full.promptEvalCount = 26;
  full.promptEvalDuration = 325953000;
  full.evalCount = 290;
  full.evalDuration = 4709213000;
  // The whole prompt came from the cache: older releases leave out both
  // prompt members.
  testsupport::GenerateShape cached = full;
  cached.promptEvalCount = 0;
  cached.promptEvalDuration = 0;
  // A long answer: over 2048 bytes the server sends it chunked.
  testsupport::GenerateShape longer = full;
  longer.response = std::string(10000, 'x');

  // Each shape replaces the generate reply for the same client. Counts that a shape leaves out
  // must decode as zero, and the context length must match.
  for (const auto& shape : {full, cached, longer}) {
    const std::string body = FakeModelServer::generateBody(shape);
    SCOPED_TRACE(body.substr(0, 300));
    server.setGenerateReply(ReplyPlan{200, body});
    auto reply = c.Generate("phi3:latest", "x");
    ASSERT_TRUE(reply) << reply.error().text();
    EXPECT_EQ(reply->response, shape.response);
    EXPECT_EQ(reply->promptEvalCount, shape.promptEvalCount);
    EXPECT_EQ(reply->promptEvalDuration, shape.promptEvalDuration);
    EXPECT_EQ(reply->evalCount, 290);
    EXPECT_EQ(reply->evalDuration, 4709213000);
    EXPECT_TRUE(reply->done);
    EXPECT_EQ(reply->context.size(), shape.context.size());
  }
  // Confirms the fake really escapes <, > and & and U+2028 in the answer, and really omits the
  // prompt members, so the loop exercised those forms.
  EXPECT_NE(FakeModelServer::generateBody(full).find(R"(\u003cscattering\u003e \u0026 \u2028)"),
            std::string::npos);
  EXPECT_EQ(FakeModelServer::generateBody(cached).find("prompt_eval"), std::string::npos);
}

// Each branch of Generate's error handling. A status with an error member, a raw body or an empty
// body gives the status line and message. An error member on 200 fails too. Undecodable replies
// keep the decoder's text without the prefix.
TEST(OllamaClient, GenerateFailures) {
  const std::string kInvoke = "invoke ollama server error: ";
  struct Case {
    ReplyPlan reply;
    std::string error;  // exact, or a prefix when it ends in "*"
  } cases[] = {
      // What Ollama answers when it cannot generate (server/routes.go).
      {FakeModelServer::errorReply(404, "model 'phi3:latest' not found"),
       kInvoke + "404 Not Found: model 'phi3:latest' not found"},
      {FakeModelServer::errorReply(404, "model \"phi3:latest\" not found, try pulling it first"),
       kInvoke + "404 Not Found: model \"phi3:latest\" not found, try pulling it first"},
      {FakeModelServer::errorReply(500,
                                   "model runner has unexpectedly stopped, this may be due to "
                                   "resource limitations or an internal error, check ollama "
                                   "server logs for details"),
       kInvoke +
           "500 Internal Server Error: model runner has unexpectedly stopped, this may be due "
           "to resource limitations or an internal error, check ollama server logs for details"},
      // A proxy in between, or a server that says nothing.
      {ReplyPlan{502, "Bad Gateway", "text/plain"}, kInvoke + "502 Bad Gateway: Bad Gateway"},
      {ReplyPlan{503, ""},
       kInvoke + "503 Service Unavailable: something went wrong, please see the ollama server logs "
                 "for details"},
      // An error member is a failure whatever the status.
      {FakeModelServer::errorReply(200, "unexpected EOF"), kInvoke + "unexpected EOF"},
      // A reply that does not decode keeps the decoder's text.
      {ReplyPlan{200, "this is not json", "text/plain"}, "json: *"},
      {ReplyPlan{200, R"({"response":"a","error":5})"},
       "json: cannot read number 5 into text member error"},
  };
  FakeModelServer server;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply.body);
    server.setGenerateReply(c.reply);
    auto reply = clientFor(server).Generate("phi3:latest", "x");
    ASSERT_FALSE(reply);
    if (c.error.ends_with('*')) {
      EXPECT_TRUE(reply.error().text().starts_with(c.error.substr(0, c.error.size() - 1)))
          << reply.error().text();
    } else {
      EXPECT_EQ(reply.error().text(), c.error);
    }
  }

  // A server that hangs up halfway through its answer.
  ReplyPlan cut{200, FakeModelServer::generateBody("long answer", 1, 2, 3, 4)};
  cut.breakOff = true;
  server.setGenerateReply(cut);
  auto reply = clientFor(server).Generate("phi3:latest", "x");
  ASSERT_FALSE(reply);
  EXPECT_TRUE(reply.error().text().starts_with(kInvoke)) << reply.error().text();
}

// A server that accepts and then says nothing: each call ends at its limit
// with the HTTP client's error, instead of waiting for ever.
TEST(OllamaClient, StalledServerEndsEachCallAtItsLimit) {
  // neverAnswer holds the connection open without replying. kHold keeps the pull open after its
  // first chunk, so only the one-second limits can end each call.
  testsupport::MisbehavingServer stalled;
  stalled.setAnswer("/api/tags", testsupport::neverAnswer());
  stalled.setAnswer("/api/generate", testsupport::neverAnswer());
  // A pull that sends its first lines and then nothing more.
  const std::string first = R"({"status":"pulling manifest"})"
                            "\n";
  testsupport::RawAnswer pullThenStall = testsupport::rawAnswer(
      "HTTP/1.1 200 OK\r\nContent-Type: application/x-ndjson\r\nTransfer-Encoding: "
      "chunked\r\n\r\n" +
      fmt::format("{:x}\r\n{}\r\n", first.size(), first));
  pullThenStall.end = testsupport::RawAnswer::End::kHold;
  stalled.setAnswer("/api/pull", pullThenStall);

  Limits limits;
  limits.listStall = std::chrono::seconds(1);
  limits.pullStall = std::chrono::seconds(1);
  limits.generateCeiling = std::chrono::seconds(1);
  const Client c(ServerAddress{"http", stalled.hostPort()}, limits);

  auto list = c.ListModels();
  ASSERT_FALSE(list);
  EXPECT_EQ(list.error().kind(), base::ErrorKind::kTransport);
  // The transport error starts with the method and the quoted URL.
  EXPECT_TRUE(list.error().text().starts_with("Get \"" + stalled.url() + "/api/tags\": "))
      << list.error().text();

  auto [status, out] = pull(c);
  ASSERT_FALSE(status);
  EXPECT_TRUE(status.error().text().starts_with("Post \"" + stalled.url() + "/api/pull\": "))
      << status.error().text();

  auto reply = c.Generate("phi3:latest", "x");
  ASSERT_FALSE(reply);
  EXPECT_TRUE(reply.error().text().starts_with("invoke ollama server error: Post \"" +
                                               stalled.url() + "/api/generate\": "))
      << reply.error().text();
}

// The pull's limit is on silence, not on the whole pull: lines that come
// slowly, but closer together than the limit, keep it going to the end.
TEST(OllamaClient, SlowButSteadyPullIsNotCutOff) {
  // The typical pull goes out line by line, one chunk every 250 ms, against a 1 s stall limit. The
  // whole pull runs far past the limit, but no single gap does.
  testsupport::MisbehavingServer slow;
  const auto lines = FakeModelServer::typicalPull().lines;
  testsupport::RawAnswer steady = testsupport::rawAnswer(
      "HTTP/1.1 200 OK\r\nContent-Type: application/x-ndjson\r\nTransfer-Encoding: chunked\r\n"
      "Connection: close\r\n\r\n");
  steady.pieces = [lines](size_t i) -> std::optional<std::string> {
    // The hex chunk size counts the line plus its newline. After the last line comes the
    // terminating zero chunk, then nothing more.
    if (i < lines.size()) return fmt::format("{:x}\r\n{}\n\r\n", lines[i].size() + 1, lines[i]);
    if (i == lines.size()) return std::string("0\r\n\r\n");
    return std::nullopt;
  };
  steady.pause = std::chrono::milliseconds(250);  // the whole pull takes about 3 s
  slow.setAnswer("/api/pull", steady);
  Limits limits;
  limits.pullStall = std::chrono::seconds(1);
  auto [status, out] = pull(Client(ServerAddress{"http", slow.hostPort()}, limits));
  EXPECT_TRUE(status) << status.error().text();
  // Three progress lines, as the default pull plan gives at normal speed.
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 3) << out;
}

// A listing and a generation are held whole: each is capped at 64 MiB, with
// an error that names the cap, whether the length is announced or not.
TEST(OllamaClient, ListingAndGenerationAreCapped) {
  // Three cases. First, the 64 MiB default with the length announced. Second, a smaller cap with
  // chunked bodies. Third, a body exactly at the cap, which must succeed, so the cap is inclusive.
  // Listing and generation are checked against the same cap in each case.
  testsupport::MisbehavingServer server;
  // 64 << 20 is 67108864, the number the error text names.
  const size_t cap = size_t{64} << 20;
  const std::string list = R"({"models":[]})";
  const std::string reply = R"({"response":"hi"})";
  const std::string tags = "Get \"" + server.url() + "/api/tags\": ";
  const std::string generate =
      "invoke ollama server error: Post \"" + server.url() + "/api/generate\": ";
  struct Case {
    const char* name;
    size_t maxReply;  // 0: the real cap
    testsupport::RawAnswer tags, generate;
    std::string tagsError, generateError;  // empty: the call succeeds
  };
  const Case cases[] = {
      {"over 64 MiB", 0, testsupport::hugeBody(cap + 1, "application/json", list),
       testsupport::hugeBody(cap + 1, "application/json", reply),
       tags + "response body larger than 67108864 bytes",
       generate + "response body larger than 67108864 bytes"},
      {"over a smaller cap, length not announced", 1000,
       testsupport::hugeBody(1001, "application/json", list, /*chunked=*/true),
       testsupport::hugeBody(1001, "application/json", reply, /*chunked=*/true),
       tags + "response body larger than 1000 bytes",
       generate + "response body larger than 1000 bytes"},
      {"at the cap", 1000, testsupport::hugeBody(1000, "application/json", list, /*chunked=*/true),
       testsupport::hugeBody(1000, "application/json", reply), "", ""},
  };
  for (const auto& c : cases) {
    server.setAnswer("/api/tags", c.tags);
    server.setAnswer("/api/generate", c.generate);
    Limits limits;
    if (c.maxReply != 0) limits.maxReply = c.maxReply;
    const Client client(ServerAddress{"http", server.hostPort()}, limits);
    auto listed = client.ListModels();
    auto generated = client.Generate("phi3:latest", "x");
    // Each case shares one expected outcome for both calls: both succeed, or both fail with their
    // own prefixed texts.
    if (c.tagsError.empty()) {
      EXPECT_TRUE(listed) << c.name << ": " << listed.error().text();
      EXPECT_TRUE(generated) << c.name << ": " << generated.error().text();
      if (generated) {
        EXPECT_EQ(generated->response, "hi") << c.name;
      }
      continue;
    }
    ASSERT_FALSE(listed) << c.name;
    EXPECT_EQ(listed.error().text(), c.tagsError) << c.name;
    ASSERT_FALSE(generated) << c.name;
    EXPECT_EQ(generated.error().text(), c.generateError) << c.name;
  }
}

// The transport error keeps the invoke prefix and names the method and URL.
TEST(OllamaClient, GenerateWithoutServerFails) {
  auto reply = Client(deadAddress()).Generate("phi3:latest", "x");
  ASSERT_FALSE(reply);
  EXPECT_TRUE(
      reply.error().text().starts_with("invoke ollama server error: Post \"http://127.0.0.1:"))
      << reply.error().text();
}

// NewClient reads OLLAMA_HOST when called. The unset case checks the default address. Then one
// Client, built with the variable set, serves both calls.
TEST(OllamaClient, NewClientFollowsOllamaHostForEveryCall) {
  {
    testsupport::ScopedEnv unset("OLLAMA_HOST", std::nullopt);
    EXPECT_EQ(NewClient().address(), (ServerAddress{"http", "127.0.0.1:11434"}));
  }
  FakeModelServer server;
  testsupport::ScopedEnv env("OLLAMA_HOST", server.hostPort());
  const Client c = NewClient();
  EXPECT_EQ(c.address(), (ServerAddress{"http", server.hostPort()}));
  ASSERT_TRUE(c.Generate("phi3:latest", "x"));
  ASSERT_TRUE(c.ListModels());
  EXPECT_EQ(server.count("/api/generate"), 1);
  EXPECT_EQ(server.count("/api/tags"), 1);
}

// The forms of OLLAMA_HOST that Ollama's own tools accept reach the server,
// also with a proxy set that could not reach it.
TEST(OllamaClient, OllamaHostFormsReachTheServer) {
  FakeModelServer server;
  server.setModels({"phi3:latest"});
  const std::string port = std::to_string(server.port());
  testsupport::ScopedEnv proxy("http_proxy", "http://127.0.0.1:1");
  testsupport::ScopedEnv proxyUpper("HTTP_PROXY", "http://127.0.0.1:1");
  // The forms are a bare port, surrounding spaces, quotes, a scheme with a trailing slash and the
  // all-zero bind address. The proxy variables point at a dead port, so a success also shows these
  // calls do not use them.
  for (const std::string& value :
       {":" + port, " 127.0.0.1:" + port + " ", "\"" + server.hostPort() + "\"",
        "http://localhost:" + port + "/", "0.0.0.0:" + port}) {
    SCOPED_TRACE(value);
    testsupport::ScopedEnv env("OLLAMA_HOST", value);
    auto list = NewClient().ListModels();
    ASSERT_TRUE(list) << list.error().text();
    ASSERT_EQ(list->models.size(), 1u);
  }
  // Five forms, one listing each.
  EXPECT_EQ(server.count("/api/tags"), 5);
}

}  // namespace
}  // namespace ollama
