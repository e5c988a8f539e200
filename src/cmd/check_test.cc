#include "cmd/check.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <tuple>

#include "cmd/actions.h"
#include "tests/support/closed_port.h"
#include "tests/support/fake_model_server.h"
#include "tests/support/fake_tools.h"

namespace cmd {
namespace {

namespace fs = std::filesystem;
using testsupport::FakeBin;
using testsupport::FakeModelServer;
using testsupport::PullPlan;
using testsupport::ScopedEnv;

constexpr char kNoMessage[] = "";

// A key folder, a fake `ollama` first on PATH and a model server named by
// OLLAMA_HOST that already holds the model.
class Check : public testing::Test {
 protected:
  Check() {
    keys_ = bin_.dir() + "/keys";
    fs::create_directory(keys_);
    touch(keys_ + "/public_key.pem");
    touch(keys_ + "/private_key.pem");
    bin_.writeOllama(0);
    server_.setModels({"llama3:8b", "phi3:latest"});
  }

  static void touch(const std::string& path) { std::ofstream(path) << "x"; }

  // Runs check() and returns its error text ("" on success) and its output.
  std::pair<std::string, std::string> run(const std::string& keyPath) {
    base::StringOutput out;
    auto s = check(keyPath, out);
    return {s ? kNoMessage : s.error().text(), out.text()};
  }

  FakeBin bin_;
  FakeModelServer server_;
  // Only the fake folder and the system's own: no real ollama is found.
  ScopedEnv path_{"PATH", bin_.dir() + ":/usr/bin:/bin"};
  ScopedEnv host_{"OLLAMA_HOST", server_.hostPort()};
  std::string keys_;
};

TEST_F(Check, AllPresent) {
  auto [err, out] = run(keys_);
  EXPECT_EQ(err, "");
  EXPECT_EQ(out, "keys found in:  " + keys_ + "\n");
  // Only `ollama --version`, in a session of its own: a bare `ollama` opens
  // a terminal menu in current releases and does not end.
  EXPECT_EQ(bin_.ollamaRuns(), std::vector<std::string>{"ollama --version"});
  EXPECT_EQ(server_.count("/api/tags"), 1);
  EXPECT_EQ(server_.count("/api/pull"), 0);
}

TEST_F(Check, KeyFolderAsGivenAndOnlyThePublicKeyCounts) {
  // A trailing "/" is printed as given; the file path is cleaned.
  auto [err, out] = run(keys_ + "/");
  EXPECT_EQ(err, "");
  EXPECT_EQ(out, "keys found in:  " + keys_ + "/\n");

  fs::remove(keys_ + "/private_key.pem");
  EXPECT_EQ(run(keys_).first, "");

  touch(keys_ + "/private_key.pem");
  fs::remove(keys_ + "/public_key.pem");
  EXPECT_EQ(run(keys_).first, "check keys error: keys not found in: " + keys_ +
                                  ", please register first or use the correct key-path");
}

TEST_F(Check, MissingKeysStopBeforeTheToolAndTheServer) {
  const std::string missing = bin_.dir() + "/nowhere";
  auto [err, out] = run(missing);
  EXPECT_EQ(err, "check keys error: keys not found in: " + missing +
                     ", please register first or use the correct key-path");
  EXPECT_EQ(out, "");
  EXPECT_FALSE(bin_.ollamaRan());
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(Check, ModelUnderAnotherTagOrCaseIsPulled) {
  server_.setModels({"phi3:mini", "PHI3:latest", "phi3:latest "});
  auto [err, out] = run(keys_);
  EXPECT_EQ(err, "");
  EXPECT_EQ(out,
            "keys found in:  " + keys_ +
                "\n"
                "Pulling model...\n"
                "Progress: status=pulling eb5b91914340, total=2176178913, completed=150000000\n"
                "Progress: status=pulling eb5b91914340, total=2176178913, completed=1200000000\n"
                "Progress: status=pulling eb5b91914340, total=2176178913, completed=2150000000\n"
                "Model pulled\n");
  EXPECT_EQ(server_.count("/api/pull"), 1);
  // The next check finds it.
  EXPECT_EQ(run(keys_).second, "keys found in:  " + keys_ + "\n");
}

TEST_F(Check, OllamaFailures) {
  server_.setModels({});
  server_.setPullPlan(FakeModelServer::unknownModelPull());
  auto [err, out] = run(keys_);
  EXPECT_EQ(
      err,
      "check ollama error: ollama server not running: pull model manifest: file does not exist");
  EXPECT_EQ(out, "keys found in:  " + keys_ + "\nPulling model...\n");

  server_.setPullPlan(FakeModelServer::brokenDownloadPull());
  std::tie(err, out) = run(keys_);
  EXPECT_EQ(err,
            "check ollama error: ollama server not running: max retries exceeded: unexpected EOF");
  EXPECT_EQ(out,
            "keys found in:  " + keys_ +
                "\nPulling model...\n"
                "Progress: status=pulling eb5b91914340, total=2176178913, completed=150000000\n");

  server_.setTagsReply({500, R"({"error":"boom"})"});
  EXPECT_EQ(run(keys_).first,
            "check ollama error: ollama server not running: list models error: boom");
}

TEST_F(Check, ServerDown) {
  const testsupport::ClosedPort gone;
  const std::string address = gone.hostPort();
  ScopedEnv host("OLLAMA_HOST", address);
  auto [err, out] = run(keys_);
  EXPECT_TRUE(err.starts_with(
      "check ollama error: ollama server not running: list models error: Get \"http://" + address +
      "/api/tags\": "))
      << err;
}

TEST_F(Check, ToolMissingOrFailingMeansNotInstalled) {
  bin_.writeOllama(3);
  EXPECT_EQ(run(keys_).first, "check ollama error: ollama not installed");
  EXPECT_EQ(bin_.ollamaRuns(), std::vector<std::string>{"ollama --version"});

  fs::remove(bin_.dir() + "/ollama");
  EXPECT_EQ(run(keys_).first, "check ollama error: ollama not installed");
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(Check, ProbeThatDoesNotEndIsKilledAtItsLimit) {
  // `ollama --version` waits on a server that accepted and does not answer.
  bin_.writeOllama(testsupport::OllamaPlan{.hangVersionSeconds = 60});
  auto s = isOllamaInstalled(std::chrono::milliseconds(300));
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().text(),
            "ollama not installed: `ollama --version` did not finish within 300ms");
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(Check, ActionPrintsTheOutcomeAndReturnsTheStatus) {
  base::StringOutput found;
  EXPECT_EQ(checkAction(Settings{keys_, "", ""}, found), 0);
  EXPECT_EQ(found.text(), "Checking...\nkeys found in:  " + keys_ + "\nCheck Done\n");

  base::StringOutput missing;
  EXPECT_EQ(checkAction(Settings{"/nonexistent/keys", "", ""}, missing), 1);
  EXPECT_EQ(missing.text(),
            "Checking...\ncheck keys error: keys not found in: /nonexistent/keys, please register "
            "first or use the correct key-path\n");
}

}  // namespace
}  // namespace cmd
