// `zelk-agent check` with a fake `ollama` first on PATH and OLLAMA_HOST naming
// a fake model server: what it prints, its exit status, and what it touched.
#include <filesystem>
#include <fstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tests/support/closed_port.h"
#include "tests/support/fake_model_server.h"
#include "tests/support/fake_tools.h"
#include "tests/support/run_agent.h"

namespace {

namespace fs = std::filesystem;
using testsupport::FakeBin;
using testsupport::FakeModelServer;
using testsupport::RunEnv;
using testsupport::RunOutput;
using testsupport::TempDir;

class CheckE2E : public testing::Test {
 protected:
  CheckE2E() {
    std::ofstream(keys_.file("public_key.pem")) << "-----BEGIN PUBLIC KEY-----\n";
    std::ofstream(keys_.file("private_key.pem")) << "-----BEGIN EC PRIVATE KEY-----\n";
    bin_.writeOllama(0);
    server_.setModels({"phi3:latest"});
  }

  RunOutput check(const std::string& keyPath, const std::string& host = "") {
    RunEnv env;
    // The fake folder and the system's own only: a real ollama is never found.
    env.set["PATH"] = bin_.dir() + ":/usr/bin:/bin";
    env.set["OLLAMA_HOST"] = host.empty() ? server_.hostPort() : host;
    return testsupport::runAgent({"check", "-p", keyPath}, env);
  }

  static std::string keyError(const std::string& dir) {
    return fmt::format(
        "check keys error: keys not found in: {}, please register first or use the correct "
        "key-path",
        dir);
  }

  TempDir keys_;
  FakeBin bin_;
  FakeModelServer server_;
};

TEST_F(CheckE2E, AllPresent) {
  auto r = check(keys_.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, fmt::format("Checking...\nkeys found in:  {}\nCheck Done\n", keys_.path()));
  EXPECT_EQ(r.err, "");
  // `ollama --version` in a session of its own; never a bare `ollama`,
  // which opens a terminal menu in current releases and does not end.
  EXPECT_EQ(bin_.ollamaRuns(), std::vector<std::string>{"ollama --version"});
  EXPECT_EQ(server_.count("/api/tags"), 1);
  EXPECT_EQ(server_.count("/api/pull"), 0);
}

// A tool that does not answer (`ollama --version` waits on a server that
// accepted and stalls) is killed at the probe's limit, with all it started.
TEST_F(CheckE2E, ToolThatDoesNotEndIsKilledAtTheLimit) {
  bin_.writeOllama(testsupport::OllamaPlan{.hangVersionSeconds = 600});
  auto r = check(keys_.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out,
            fmt::format("Checking...\nkeys found in:  {}\n"
                        "check ollama error: ollama not installed: `ollama --version` did not "
                        "finish within 10s\n",
                        keys_.path()));
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(CheckE2E, MissingModelIsPulledWithProgress) {
  // Another tag or other letter case is not the model.
  for (const char* listed : {"", "phi3:mini", "PHI3:latest"}) {
    SCOPED_TRACE(listed);
    server_.setModels(*listed ? std::vector<std::string>{listed} : std::vector<std::string>{});
    auto r = check(keys_.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              fmt::format(
                  "Checking...\n"
                  "keys found in:  {}\n"
                  "Pulling model...\n"
                  "Progress: status=pulling eb5b91914340, total=2176178913, completed=150000000\n"
                  "Progress: status=pulling eb5b91914340, total=2176178913, completed=1200000000\n"
                  "Progress: status=pulling eb5b91914340, total=2176178913, completed=2150000000\n"
                  "Model pulled\n"
                  "Check Done\n",
                  keys_.path()));
  }
  EXPECT_EQ(server_.count("/api/pull"), 3);
}

TEST_F(CheckE2E, FailedPull) {
  server_.setModels({});
  server_.setPullPlan(FakeModelServer::unknownModelPull());
  auto r = check(keys_.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, fmt::format("Checking...\nkeys found in:  {}\nPulling model...\n"
                               "check ollama error: ollama server not running: pull model "
                               "manifest: file does not exist\n",
                               keys_.path()));
}

// OLLAMA_HOST as Ollama's own tools read it: an empty host is this machine,
// blanks and quotes around the value do not count.
TEST_F(CheckE2E, OllamaHostForms) {
  const std::string port = std::to_string(server_.port());
  for (const std::string& host :
       {":" + port, " 127.0.0.1:" + port + " ", "'" + server_.url() + "/'"}) {
    SCOPED_TRACE(host);
    auto r = check(keys_.path(), host);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, fmt::format("Checking...\nkeys found in:  {}\nCheck Done\n", keys_.path()));
  }
  EXPECT_EQ(server_.count("/api/tags"), 3);
}

TEST_F(CheckE2E, ServerDown) {
  const testsupport::ClosedPort closed;
  const std::string gone = closed.hostPort();
  auto r = check(keys_.path(), gone);
  EXPECT_EQ(r.status, 1);
  const std::string head = fmt::format(
      "Checking...\nkeys found in:  {}\n"
      "check ollama error: ollama server not running: list models error: Get "
      "\"http://{}/api/tags\": ",
      keys_.path(), gone);
  EXPECT_TRUE(r.out.starts_with(head)) << r.out;
  EXPECT_TRUE(r.out.ends_with("\n"));
  EXPECT_EQ(r.out.find("Check Done"), std::string::npos);
}

TEST_F(CheckE2E, ToolMissingOrFailing) {
  bin_.writeOllama(1);
  auto failing = check(keys_.path());
  EXPECT_EQ(failing.status, 1);
  EXPECT_EQ(
      failing.out,
      fmt::format("Checking...\nkeys found in:  {}\ncheck ollama error: ollama not installed\n",
                  keys_.path()));
  EXPECT_EQ(bin_.ollamaRuns(), std::vector<std::string>{"ollama --version"});

  fs::remove(bin_.dir() + "/ollama");
  auto missing = check(keys_.path());
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.out, failing.out);
  // The server is not asked while the tool is not there.
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(CheckE2E, MissingKeysStopEverythingElse) {
  fs::remove(keys_.file("public_key.pem"));  // the private key alone is not enough
  auto r = check(keys_.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Checking...\n" + keyError(keys_.path()) + "\n");
  EXPECT_FALSE(bin_.ollamaRan());
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(CheckE2E, DefaultKeyFolder) {
  const std::string folder = "/opt/korvanet/zelk-agent/keys";
  if (fs::exists(folder + "/public_key.pem")) GTEST_SKIP() << "this machine has keys in " << folder;
  RunEnv env;
  env.set["PATH"] = bin_.dir() + ":/usr/bin:/bin";
  env.set["OLLAMA_HOST"] = server_.hostPort();
  auto r = testsupport::runAgent({"check"}, env);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Checking...\n" + keyError(folder) + "\n");
}

}  // namespace
