// The reference manager and the model server stand-in, run as the operator
// runs them: the refusals of unsigned, badly signed and stale requests, the
// agent's own register against it, a pull and push round with the table it
// prints, the task limit, the update folder it serves (and the paths it
// refuses), and the stand-in answering the agent's dependency check.
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "base/time.h"
#include "crypto/digest.h"
#include "crypto/identity.h"
#include "crypto/key_store.h"
#include "crypto/signature.h"
#include "tests/support/agent_process.h"
#include "tests/support/agent_variants.h"
#include "tests/support/dev_tools.h"
#include "tests/support/fake_tools.h"
#include "tests/support/run_agent.h"
#include "update/gzip.h"
#include "update/patch.h"
#include "update/url_escape.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::AgentLaunch;
using testsupport::AgentProcess;
using testsupport::TempDir;

const std::string& kDevManager = testsupport::kDevManagerExe;
const std::string& kStandin = testsupport::kModelStandinExe;

// One of the tools running, with the port from its first line.
using RunningTool = testsupport::DevTool;

// EXPECT_NE is not fatal: a tool that failed to report a port still comes back with port 0. That
// is why every caller also does ASSERT_NE on the port before sending requests.
RunningTool startTool(const std::string& exe, std::vector<std::string> args) {
  RunningTool t = testsupport::startDevTool(exe, std::move(args));
  EXPECT_NE(t.port, 0) << t.process->out() << t.process->err();
  return t;
}

// A key folder with a fresh key pair, and requests signed with it.
class Agent {
 public:
  // Each Agent writes a new ECDSA key pair into its own temporary folder, so two Agents in one
  // test have different identities. The .value() call throws if no identity can be read from the
  // folder.
  Agent() {
    base::StringOutput out;
    EXPECT_TRUE(crypto::generateECDSAKeys(dir_.path(), out).has_value());
    identity_ = crypto::GetIdentity(dir_.path()).value();
  }
  const std::string& keys() const { return dir_.path(); }
  const std::string& identity() const { return identity_; }

  // Signs the exact payload bytes with the private key in this Agent's folder and returns the
  // signature as base64 text.
  std::string sign(std::string_view payload) const {
    return crypto::SignBase64(dir_.path(), payload).value();
  }
  // Only the decimal text of the timestamp is signed. For ts=1000 the signed payload is the four
  // bytes "1000", and the identity field is not covered by the signature. The same body shape also
  // serves as the pull request, as the pull lambda below shows.
  std::string heartbeat(int64_t ts) const {
    return fmt::format(R"({{"identity":"{}","timestamp":{},"signature":"{}"}})", identity_, ts,
                       sign(std::to_string(ts)));
  }
  // The signature covers the raw 32-byte SHA-256 of taskText, and taskText is spliced into the
  // body without being re-serialized. So the manager can only verify it if it hashes the task
  // exactly as sent, byte for byte.
  std::string push(const std::string& taskText, int64_t ts) const {
    const auto d = crypto::sha256(taskText);
    const std::string digest(reinterpret_cast<const char*>(d.data()), d.size());
    return fmt::format(R"({{"identity":"{}","timestamp":{},"task":{},"signature":"{}"}})",
                       identity_, ts, taskText, sign(digest));
  }

 private:
  TempDir dir_;
  std::string identity_;
};

// With exceptions off, bad input yields a discarded value rather than a throw. Callers check
// is_object() or read with value() and defaults, so a non-JSON answer fails an expectation instead
// of aborting the test.
nlohmann::json parse(const std::string& body) {
  return nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
}

TEST(DevManagerE2E, RefusesUnsignedBadlySignedAndStaleRequests) {
  Agent agent;
  auto manager = startTool(kDevManager, {"--listen", "127.0.0.1:0"});
  ASSERT_NE(manager.port, 0);
  // One clock reading serves every case. ±400 s falls outside the manager's accepted window, while
  // the accepted heartbeat at -250 s further down falls inside it.
  const int64_t now = base::unixNow();

  // The standard SubjectPublicKeyInfo text of the same key: a real key in
  // the wrong layout.
  std::ifstream pem(agent.keys() + "/public_key.pem");
  // Drops the PEM armor lines ("-----BEGIN/END..."), leaving only the base64 body of the
  // SubjectPublicKeyInfo.
  std::string spki, line;
  while (std::getline(pem, line)) {
    if (!line.starts_with("-----")) spki += line;
  }
  // The case only tests the layout check if the agent's identity text differs from this standard
  // encoding of the same key.
  ASSERT_NE(spki, agent.identity());

  // Every case must be refused with 401 and a msg that starts with the given reason. Its name
  // feeds SCOPED_TRACE so a failure shows which case it was.
  struct Case {
    std::string name, path, body, reason;
  };
  // The register case signs only the timestamp while sending a rewardAddress, and it must fail.
  // This shows the register signature has to cover the reward address too. The "//v1/..." case is
  // refused for its timestamp rather than with 404, so the doubled slash still reaches the
  // heartbeat route.
  const std::vector<Case> cases = {
      {"no signature", "/v1/ollama/heartbeat",
       fmt::format(R"({{"identity":"{}","timestamp":{}}})", agent.identity(), now),
       "unsigned request"},
      {"signature over other bytes", "/v1/ollama/tasks/pull",
       fmt::format(R"({{"identity":"{}","timestamp":{},"signature":"{}"}})", agent.identity(), now,
                   agent.sign(std::to_string(now + 1))),
       "invalid signature"},
      {"register signed without the reward address", "/v1/ollama/register",
       fmt::format(R"({{"identity":"{}","rewardAddress":"0xabc","timestamp":{},"signature":"{}"}})",
                   agent.identity(), now, agent.sign(std::to_string(now))),
       "invalid signature"},
      {"identity in the standard key layout", "/v1/ollama/heartbeat",
       fmt::format(R"({{"identity":"{}","timestamp":{},"signature":"{}"}})", spki, now,
                   agent.sign(std::to_string(now))),
       "invalid identity"},
      {"stale timestamp", "/v1/ollama/heartbeat", agent.heartbeat(now - 400), "stale timestamp"},
      {"timestamp from the future", "//v1/ollama/heartbeat", agent.heartbeat(now + 400),
       "stale timestamp"},
      // The push signs the task text as sent: the same task written with a
      // space more no longer matches.
      {"push whose task text differs from the signed one", "/v1/ollama/tasks/push",
       [&] {
         // The body is first signed over the compact task text. Then the 9 characters "score":5
         // are widened to "score": 5, which parses to the same JSON but hashes differently.
         std::string body = agent.push(R"({"id":"task-0001","score":5})", now);
         body.replace(body.find(R"("score":5)"), 9, R"("score": 5)");
         return body;
       }(),
       "invalid signature"},
  };
  auto client = manager.client();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case goes out on the same client to the path it names. A null result means no HTTP
    // answer at all, which the ASSERT turns into a fatal failure.
    auto res = client.Post(c.path.c_str(), c.body, "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 401);
    // Refusals use the same JSON envelope as successful answers, with the code field repeating the
    // HTTP status.
    EXPECT_EQ(res->get_header_value("Content-Type"), "application/json");
    const auto j = parse(res->body);
    ASSERT_TRUE(j.is_object()) << res->body;
    EXPECT_EQ(j.value("code", 0), 401);
    EXPECT_TRUE(j.value("msg", "").starts_with(c.reason)) << res->body;
  }

  // Inside the window and correctly signed: accepted.
  auto ok = client.Post("/v1/ollama/heartbeat", agent.heartbeat(now - 250), "application/json");
  // Correctly signed and 250 s old, the heartbeat is answered 200 with msg "success". So the
  // window spans at least that much in the past.
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->status, 200);
  EXPECT_EQ(parse(ok->body).value("msg", ""), "success");

  // stop() ends the manager and returns its stdout. The log has one padded "refused" line per
  // refused case and exactly one heartbeat line, for the single accepted request.
  const std::string out = manager.stop();
  EXPECT_EQ(testsupport::countOf(out, "refused    "), static_cast<int>(cases.size())) << out;
  EXPECT_EQ(testsupport::countOf(out, "heartbeat  agent="), 1) << out;
}

TEST(DevManagerE2E, AcceptsTheAgentsRegister) {
  TempDir base;
  // The keys path is inside the temporary folder and does not exist before the first register run.
  // The identity is read from it afterwards, once both runs are done.
  const std::string keys = base.file("keys");
  auto manager = startTool(kDevManager, {});
  ASSERT_NE(manager.port, 0);

  // Also with the endpoint ending in "/", which makes the paths "//v1/...".
  for (const std::string& endpoint : {manager.url(), manager.url() + "/"}) {
    // Runs the real agent's register command against the manager, once with the plain URL and once
    // with a trailing slash.
    auto r = testsupport::runAgent({"register", "-p", keys, "-e", endpoint, "-r", "0xFEED"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(r.out.ends_with("Registering...\nRegister successfully!\n")) << r.out;
  }
  const std::string identity = crypto::GetIdentity(keys).value();
  const std::string out = manager.stop();
  std::smatch m;
  // The manager logs a shortened agent tag and the reward address exactly as it was sent.
  ASSERT_TRUE(std::regex_search(out, m, std::regex(R"(register   agent=(\S+) reward=0xFEED\n)")))
      << out;
  // The tag is 12 characters taken from the identity. Seeing it twice shows the second register
  // reused the key pair that the first one left in the folder.
  EXPECT_EQ(m[1].str().size(), 12u);
  EXPECT_NE(identity.find(m[1].str()), std::string::npos) << "tag not part of the identity";
  EXPECT_EQ(testsupport::countOf(out, "register   agent=" + m[1].str()), 2) << out;
  // The doubled-slash endpoint must also be accepted, so not one request in this test may be
  // refused.
  EXPECT_EQ(testsupport::countOf(out, "refused"), 0) << out;
}

// With --tasks 3, exactly three tasks are handed out. Prompts are taken in file order and wrap
// around.
TEST(DevManagerE2E, HandsOutPromptsAndTablesTheResults) {
  TempDir dir;
  { std::ofstream(dir.file("prompts.txt")) << "first prompt <&>\r\n\n  \nsecond prompt\n"; }
  Agent agent, other;
  auto manager = startTool(kDevManager, {"--prompts", dir.file("prompts.txt"), "--tasks", "3"});
  ASSERT_NE(manager.port, 0);
  auto client = manager.client();
  // A pull body has the same signed shape as a heartbeat. Each call takes a fresh timestamp so it
  // stays inside the window.
  auto pull = [&](const Agent& a) {
    auto res =
        client.Post("/v1/ollama/tasks/pull", a.heartbeat(base::unixNow()), "application/json");
    EXPECT_TRUE(res && res->status == 200);
    return res ? parse(res->body) : nlohmann::json();
  };

  std::vector<nlohmann::json> tasks;
  // Three pulls give first, second, first prompt, because two prompts wrap around.
  for (int i = 0; i < 3; ++i) tasks.push_back(pull(agent)["data"]["task"]);
  // The limit is reached: the data is an empty object from now on.
  const auto none = pull(agent);
  // The fourth pull is still answered 200, but its data is an empty object rather than a task.
  EXPECT_EQ(none["data"], nlohmann::json::object()) << none.dump();

  EXPECT_EQ(tasks[0]["content"], "first prompt <&>");
  EXPECT_EQ(tasks[1]["content"], "second prompt");
  EXPECT_EQ(tasks[2]["content"], "first prompt <&>");
  // The executor field holds the same tag the manager logs, which is a substring of the puller's
  // identity.
  const std::string tag = tasks[0]["executor"].get<std::string>();
  EXPECT_NE(agent.identity().find(tag), std::string::npos);
  for (const auto& t : tasks) {
    // A handed-out task has the zero time as finishedAt, status 1, score 0 and no error. The table
    // further down prints status 1 as "handed out".
    EXPECT_EQ(t["finishedAt"], "0001-01-01T00:00:00Z");
    EXPECT_EQ(t["status"], 1);
    EXPECT_EQ(t["score"], 0);
    EXPECT_EQ(t["errMsg"], "");
    EXPECT_TRUE(base::parseRFC3339(t["createdAt"].get<std::string>()).has_value());
  }

  // All pushes share one timestamp. The signature covers only the task text, so reusing a
  // timestamp is not refused here.
  const int64_t now = base::unixNow();
  auto push = [&](const Agent& a, const std::string& taskText) {
    auto res = client.Post("/v1/ollama/tasks/push", a.push(taskText, now), "application/json");
    EXPECT_TRUE(res);
    return res ? res->status : -1;
  };
  const std::string id0 = tasks[0]["id"], id1 = tasks[1]["id"];
  // A full task carrying a finishedAt with a UTC offset and status 2 is accepted. It is logged and
  // tabled as "finished" with score 127.
  EXPECT_EQ(
      push(
          agent,
          fmt::format(
              R"({{"id":"{}","executor":"{}","createdAt":"2024-05-01T12:00:00Z","finishedAt":"2024-05-01T12:00:03.5+02:00","content":"x","score":127,"status":2,"errMsg":""}})",
              id0, tag)),
      200);
  // A minimal task carrying only id, score, status 3, errMsg and finishedAt is accepted. It is
  // shown as "failed" with its error text.
  EXPECT_EQ(
      push(
          agent,
          fmt::format(
              R"({{"id":"{}","score":0,"status":3,"errMsg":"Generate error: boom","finishedAt":"2024-05-01T12:00:04Z"}})",
              id1)),
      200);
  // Someone else's task, an unknown task, a score that is not an integer.
  EXPECT_EQ(push(other, fmt::format(R"({{"id":"{}","score":1,"status":2}})",
                                    tasks[2]["id"].get<std::string>())),
            400);
  // An id the manager never handed out is rejected with 400, as is the other Agent pushing a task
  // handed to agent: ownership is judged by the pushing identity.
  EXPECT_EQ(push(agent, R"({"id":"task-9999","score":1,"status":2})"), 400);
  // A fractional score is rejected even on a task the pusher owns.
  EXPECT_EQ(push(agent, fmt::format(R"({{"id":"{}","score":1.5,"status":2}})", id0)), 400);

  const std::string out = manager.stop();
  EXPECT_NE(
      out.find(fmt::format("push       agent={} task={} status=finished score=127\n", tag, id0)),
      std::string::npos)
      << out;
  EXPECT_NE(
      out.find(fmt::format(
          "push       agent={} task={} status=failed score=0 error=\"Generate error: boom\"\n", tag,
          id1)),
      std::string::npos)
      << out;
  // The table: a line per task, then the summary.
  EXPECT_TRUE(std::regex_search(out, std::regex(id0 + R"( +\S+ +finished +127\n)"))) << out;
  // In a failed row the error follows the score after two spaces.
  EXPECT_TRUE(
      std::regex_search(out, std::regex(id1 + R"( +\S+ +failed +0  Generate error: boom\n)")))
      << out;
  EXPECT_TRUE(std::regex_search(
      out, std::regex(tasks[2]["id"].get<std::string>() + R"( +\S+ +handed out +0\n)")))
      << out;
  // Only the two accepted pushes count as results. Of those, only the 127 is non-zero, because the
  // failed task scored 0.
  EXPECT_NE(out.find("summary: handed-out=3 results=2 non-zero-scores=1\n"), std::string::npos)
      << out;
}

TEST(DevManagerE2E, ServesTheUpdateFolderAndNothingOutsideIt) {
  TempDir root;
  const fs::path updates = fs::path(root.path()) / "updates";
  // The on-disk folder is literally named "1.1%2Brc". The server matches path segments as sent,
  // without unescaping, so the request with a raw "+" gets 404.
  fs::create_directories(updates / "zelk-agent" / "1.0" / "1.1%2Brc");
  std::ofstream(updates / "zelk-agent" / "linux-amd64.json")
      << R"({"Version":"1.1+rc","Sha256":"x"})";
  std::ofstream(updates / "zelk-agent" / "1.0" / "1.1%2Brc" / "linux-amd64") << "BSDIFF40patch";
  std::ofstream(fs::path(root.path()) / "secret") << "outside";
  // One symlink points outside the update folder and must not be served. The other, alias.json,
  // points inside it and is served like its target.
  fs::create_symlink(fs::path(root.path()) / "secret", updates / "zelk-agent" / "leak");
  fs::create_symlink(updates / "zelk-agent" / "linux-amd64.json",
                     updates / "zelk-agent" / "alias.json");

  auto manager = startTool(kDevManager, {"--updates", updates.string()});
  ASSERT_NE(manager.port, 0);
  auto client = manager.client();
  // Only paths under this prefix map into the update folder. "/elsewhere/..." gets 404 even though
  // the same file exists.
  const std::string base = "/reved/endpoint/v1/agentupdates/";

  struct Case {
    std::string path;
    int status;
    std::string body;
  };
  const std::vector<Case> cases = {
      {base + "zelk-agent/linux-amd64.json", 200, R"({"Version":"1.1+rc","Sha256":"x"})"},
      // Names are matched as sent, escaped.
      {base + "zelk-agent/1.0/1.1%2Brc/linux-amd64", 200, "BSDIFF40patch"},
      {base + "zelk-agent/alias.json", 200, R"({"Version":"1.1+rc","Sha256":"x"})"},
      {base + "zelk-agent/1.0/1.1+rc/linux-amd64", 404, ""},
      {base + "zelk-agent/missing.json", 404, ""},
      {base + "zelk-agent/1.0", 404, ""},
      {base + "../secret", 404, ""},
      {base + "zelk-agent/../../secret", 404, ""},
      {base + "/etc/passwd", 404, ""},
      {base + "zelk-agent/leak", 404, ""},
      {"/elsewhere/zelk-agent/linux-amd64.json", 404, ""},
  };
  // Each case is fetched and its status checked. Directories, missing names, "..", an absolute
  // path after the prefix and the outside symlink all get 404.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto res = client.Get(c.path.c_str());
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status);
    if (c.status == 200) {
      EXPECT_EQ(res->body, c.body);
      // Files are sent as stored, with no compression layered on top by the server.
      EXPECT_FALSE(res->has_header("Content-Encoding"));
    }
  }
  const std::string out = manager.stop();
  // Exactly three "200" log lines, one per successful case, so no refused path was served by some
  // other route.
  EXPECT_EQ(testsupport::countOf(out, ": 200 ("), 3) << out;
}

// tools/publish-update lays a release out the way the agent asks for it:
// the folder the reference manager serves is fetched under the agent's own
// escaped URLs, and the patch and the full file both give the new build.
TEST(DevManagerE2E, ServesWhatPublishUpdateWrites) {
  TempDir dir;
  std::string oldExe, newExe;
  // A 20000-byte build filled with a repeating byte pattern. The new build changes 4 bytes at
  // offset 5000 and grows a tail, so the patch must cover both a change and an extension.
  for (int i = 0; i < 20000; ++i) oldExe += static_cast<char>((i * 7919) % 251);
  newExe = oldExe;
  newExe.replace(5000, 4, "NEW!");
  newExe += "and a longer tail";
  std::ofstream(dir.file("old"), std::ios::binary) << oldExe;
  std::ofstream(dir.file("new"), std::ios::binary) << newExe;

  // A version containing "+" and a space tests escaping. queryEscape turns it into "1.1%2Brc+2":
  // "+" becomes %2B and the space becomes "+".
  const std::string version = "1.1+rc 2";
  // The arguments are: output folder, new version, new build, old version, old build. ZELK_BSPATCH
  // names the patch tool publish-update uses to check that the patch reproduces the new build.
  auto published = testsupport::runAgent(
      {ZELK_SOURCE_DIR "/tools/publish-update", "--platform", "linux-amd64", dir.file("out"),
       version, dir.file("new"), "1.0", dir.file("old")},
      {.set = {{"ZELK_BSPATCH", ZELK_BINARY_DIR "/tools/zelk-bspatch"}}, .exe = "/bin/bash"});
  ASSERT_EQ(published.status, 0) << published.out << published.err;
  EXPECT_NE(published.out.find("checked"), std::string::npos) << published.out;

  auto manager = startTool(kDevManager, {"--updates", dir.file("out")});
  ASSERT_NE(manager.port, 0);
  auto client = manager.client();
  const std::string base = "/reved/endpoint/v1/agentupdates/zelk-agent/";
  const std::string v = update::queryEscape(version);
  ASSERT_EQ(v, "1.1%2Brc+2");

  auto record = client.Get((base + "linux-amd64.json").c_str());
  ASSERT_TRUE(record && record->status == 200);
  // The record's Sha256 is the base64 of the new build's SHA-256, and Version is stored unescaped.
  const std::string digest = testsupport::sha256Base64(newExe);
  EXPECT_EQ(parse(record->body), (nlohmann::json{{"Version", version}, {"Sha256", digest}}))
      << record->body;

  // The patch sits at old version / escaped new version / platform. The full build sits at escaped
  // new version / platform.gz.
  auto patch = client.Get((base + "1.0/" + v + "/linux-amd64").c_str());
  ASSERT_TRUE(patch && patch->status == 200);
  EXPECT_TRUE(patch->body.starts_with("BSDIFF40"));
  // Applying the served patch to the old build must give the new build byte for byte.
  auto patched = update::applyPatch(oldExe, patch->body);
  ASSERT_TRUE(patched.has_value()) << patched.error().text();
  EXPECT_TRUE(*patched == newExe);

  auto full = client.Get((base + v + "/linux-amd64.gz").c_str());
  ASSERT_TRUE(full && full->status == 200);
  // The 1 MiB output cap (1 << 20) is well above the roughly 20 KB build, so only a wrong file
  // would fail here.
  auto unpacked = update::gunzip(full->body, 1 << 20);
  ASSERT_TRUE(unpacked.has_value()) << unpacked.error().text();
  EXPECT_TRUE(*unpacked == newExe);
  manager.stop();

  // A patch that does not reproduce the new build stops the release before
  // its version record is written.
  TempDir bad;
  testsupport::FakeBin bin;
  // This fake patch tool copies its first argument to its second, so the check compares the old
  // build against the new one and fails.
  bin.writeScript("zelk-bspatch", "cp \"$1\" \"$2\"\n");  // copies OLD: wrong result
  auto refused = testsupport::runAgent(
      {ZELK_SOURCE_DIR "/tools/publish-update", "--platform", "linux-amd64", bad.path(), "2.0",
       dir.file("new"), "1.0", dir.file("old")},
      {.set = {{"ZELK_BSPATCH", bin.dir() + "/zelk-bspatch"}}, .exe = "/bin/bash"});
  // publish-update exits 1 with "check failed", and the folder has no version record. Agents
  // reading records therefore never see a release whose patch was wrong.
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("check failed"), std::string::npos) << refused.err;
  EXPECT_FALSE(fs::exists(fs::path(bad.path()) / "zelk-agent" / "linux-amd64.json"));
}

// publish-update with dist folders (as make release-all leaves dist/): one
// call publishes every platform, each with its own record, patch and full
// file, and the manager serves each platform its own build, also to an
// agent that reaches it as its HTTP proxy (the update host is a name of the
// agent's build, so the request carries the whole URL).
TEST(DevManagerE2E, ServesEveryPlatformOfADistFolder) {
  TempDir dir;
  const std::vector<std::string> keys = {"linux-amd64", "linux-arm64"};
  std::map<std::string, std::string> oldExe, newExe;
  for (size_t k = 0; k < keys.size(); ++k) {
    std::string& o = oldExe[keys[k]];
    // The 13 * k offset and the per-key change position (4000 + 100 * k) make each platform's
    // builds differ, so a platform mix-up fails a comparison.
    for (int i = 0; i < 20000; ++i) o += static_cast<char>((i * 7919 + 13 * k) % 251);
    newExe[keys[k]] = o;
    newExe[keys[k]].replace(4000 + 100 * k, 4, "NEW!");
    newExe[keys[k]] += "tail of " + keys[k];
    // Each release folder holds <platform>/zelk-agent, the layout publish-update reads when no
    // --platform is given.
    for (const char* release : {"old", "new"}) {
      fs::create_directories(dir.file(release) + "/" + keys[k]);
      std::ofstream(dir.file(release) + "/" + keys[k] + "/zelk-agent", std::ios::binary)
          << (std::string(release) == "old" ? o : newExe[keys[k]]);
    }
  }
  // A platform the earlier release did not have: published without a patch.
  fs::create_directories(dir.file("new/darwin-arm64"));
  // darwin-arm64 exists only in the new release, so it gets a record and a full file but no patch.
  std::ofstream(dir.file("new/darwin-arm64/zelk-agent"), std::ios::binary) << "a third build";

  auto published = testsupport::runAgent(
      {ZELK_SOURCE_DIR "/tools/publish-update", dir.file("out"), "2.0", dir.file("new"), "1.0",
       dir.file("old")},
      {.set = {{"ZELK_BSPATCH", ZELK_BINARY_DIR "/tools/zelk-bspatch"}}, .exe = "/bin/bash"});
  ASSERT_EQ(published.status, 0) << published.out << published.err;
  // Only the two platforms present in both releases get a checked patch.
  EXPECT_EQ(testsupport::countOf(published.out, ", checked)"), 2) << published.out;
  EXPECT_NE(published.out.find("no patch from 1.0"), std::string::npos) << published.out;
  // Every record comes after every other file.
  EXPECT_GT(published.out.find("darwin-arm64.json"), published.out.rfind(".gz")) << published.out;

  auto manager = startTool(kDevManager, {"--updates", dir.file("out")});
  ASSERT_NE(manager.port, 0);
  const std::string base = "/reved/endpoint/v1/agentupdates/zelk-agent/";
  auto direct = manager.client();
  // The host name is never resolved: set_proxy sends every request to the manager.
  // set_url_encode(false) keeps httplib from re-encoding the path, so both clients send identical
  // path bytes.
  httplib::Client proxied("updates.zelk.test");
  proxied.set_proxy("127.0.0.1", manager.port);
  proxied.set_url_encode(false);
  for (httplib::Client* client : {&direct, &proxied}) {
    for (const auto& key : keys) {
      SCOPED_TRACE(key + (client == &proxied ? " through the proxy setting" : ""));
      auto record = client->Get((base + key + ".json").c_str());
      ASSERT_TRUE(record && record->status == 200);
      // The expected digest is computed here as base64 of SHA-256, the same form the earlier test
      // obtains from sha256Base64.
      const auto d = crypto::sha256(newExe[key]);
      const std::string digest =
          crypto::base64Encode(std::string(reinterpret_cast<const char*>(d.data()), d.size()));
      EXPECT_EQ(parse(record->body), (nlohmann::json{{"Version", "2.0"}, {"Sha256", digest}}))
          << record->body;

      auto patch = client->Get((base + "1.0/2.0/" + key).c_str());
      ASSERT_TRUE(patch && patch->status == 200);
      auto patched = update::applyPatch(oldExe[key], patch->body);
      ASSERT_TRUE(patched.has_value()) << patched.error().text();
      EXPECT_TRUE(*patched == newExe[key]);

      auto full = client->Get((base + "2.0/" + key + ".gz").c_str());
      ASSERT_TRUE(full && full->status == 200);
      auto unpacked = update::gunzip(full->body, 1 << 20);
      ASSERT_TRUE(unpacked.has_value()) << unpacked.error().text();
      EXPECT_TRUE(*unpacked == newExe[key]);
    }
  }
  // No patch from 1.0 exists for the new platform, but its full build is served and unpacks to the
  // bytes that were written.
  auto none = direct.Get((base + "1.0/2.0/darwin-arm64").c_str());
  ASSERT_TRUE(none);
  EXPECT_EQ(none->status, 404);
  auto third = direct.Get((base + "2.0/darwin-arm64.gz").c_str());
  ASSERT_TRUE(third && third->status == 200);
  EXPECT_EQ(update::gunzip(third->body, 1 << 20).value_or(""), "a third build");
  manager.stop();
}

TEST(DevManagerE2E, CommandLineErrorsExitWithStatusOne) {
  // Each bad invocation must exit 1 and name the program on stderr. The cases cover a negative
  // task count, an unparsable address, an unknown flag, a missing prompts file, a missing update
  // folder, and --window given no value.
  for (const auto& args : std::vector<std::vector<std::string>>{{"--tasks", "-1"},
                                                                {"--listen", "nonsense"},
                                                                {"--bogus"},
                                                                {"--prompts", "/nonexistent/p.txt"},
                                                                {"--updates", "/nonexistent/dir"},
                                                                {"--window"}}) {
    auto r = testsupport::runAgent(args, {.exe = kDevManager});
    EXPECT_EQ(r.status, 1) << fmt::format("{}", fmt::join(args, " "));
    EXPECT_NE(r.err.find("zelk-devmanager: "), std::string::npos) << r.err;
  }
  // --help is not an error: it exits 0 and prints usage to stdout.
  auto help = testsupport::runAgent({"--help"}, {.exe = kDevManager});
  EXPECT_EQ(help.status, 0);
  EXPECT_TRUE(help.out.starts_with("Usage: zelk-devmanager")) << help.out;
}

TEST(ModelStandinE2E, AnswersTheAgentsCheckAndGeneratesAtTheSetRate) {
  auto standin = startTool(kStandin, {"--tokens-per-second", "200"});
  ASSERT_NE(standin.port, 0);

  // The agent's dependency check lists the models through it.
  TempDir keys;
  // The key generator writes its messages into keyLines instead of the test's output.
  base::StringOutput keyLines;
  ASSERT_TRUE(crypto::generateECDSAKeys(keys.path(), keyLines).has_value());
  testsupport::FakeBin bin;
  bin.writeOllama(0);
  auto check =
      testsupport::runAgent({"check", "-p", keys.path()},
                            {.set = {{"OLLAMA_HOST", fmt::format("127.0.0.1:{}", standin.port)}},
                             .pathPrefix = bin.dir()});
  EXPECT_EQ(check.out, fmt::format("Checking...\nkeys found in:  {}\nCheck Done\n", keys.path()))
      << check.err;

  auto client = standin.client();
  const std::string request =
      R"({"model":"phi3:latest","prompt":"one two three four","system":"","template":"","stream":false,"format":"","options":null})";
  auto a = client.Post("/api/generate", request, "application/json");
  auto b = client.Post("/api/generate", request, "application/json");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->status, 200);
  const auto ja = parse(a->body), jb = parse(b->body);
  EXPECT_EQ(ja["response"], jb["response"]) << "the same prompt gives the same text";
  // The prompt "one two three four" counts as 4 prompt tokens, one per word.
  EXPECT_EQ(ja["prompt_eval_count"], 4);
  const int64_t evalCount = ja["eval_count"];
  EXPECT_GE(evalCount, 40);
  EXPECT_LE(evalCount, 120);
  // Durations are in nanoseconds at the set rate. For 80 tokens at 200 per second: 80 * 1000000000
  // / 200 = 400000000, that is 0.4 s.
  EXPECT_EQ(ja["eval_duration"], evalCount * 1000000000 / 200);
  // Prompt evaluation runs ten times faster than generation: 4 * 100000000 / 200 = 2000000 ns for
  // the four tokens.
  EXPECT_EQ(ja["prompt_eval_duration"], 4 * 100000000 / 200);

  // An unknown model is refused with 404 and an error field until a pull adds it.
  auto unknown =
      client.Post("/api/generate", R"({"model":"llama9","prompt":"x"})", "application/json");
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->status, 404);
  EXPECT_TRUE(parse(unknown->body).contains("error"));

  // A pull streams progress lines and adds the model.
  auto pulled = client.Post("/api/pull", R"({"model":"llama9"})", "application/json");
  ASSERT_TRUE(pulled);
  EXPECT_TRUE(pulled->body.ends_with("{\"status\":\"success\"}\n")) << pulled->body;
  // After the pull, the model list includes llama9.
  auto tags = client.Get("/api/tags");
  ASSERT_TRUE(tags);
  EXPECT_NE(tags->body.find(R"("name":"llama9")"), std::string::npos) << tags->body;

  const std::string out = standin.stop();
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) EXPECT_TRUE(line.starts_with("model stand-in: ")) << line;
}

}  // namespace
