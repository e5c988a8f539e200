// `zelk-agent register` against the fake manager: the lines it prints, the
// exit status, and the request as the manager receives it.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "crypto/identity.h"
#include "tests/support/agent_process.h"
#include "tests/support/closed_port.h"
#include "tests/support/fake_manager.h"
#include "tests/support/run_agent.h"

namespace {

using testsupport::countOf;
using testsupport::FakeManager;
using testsupport::runAgent;
using testsupport::TempDir;

TEST(RegisterE2E, CreatesKeysRegistersAndReusesThem) {
  TempDir base;
  const std::string keys = base.file("keys");  // not there yet
  FakeManager manager;

  auto first = runAgent({"register", "-p", keys, "-e", manager.endpoint(), "-r", "0xAbC123"});
  EXPECT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(first.out, fmt::format("Check keys in {0}...\n"
                                   "generating new key pairs in:  {0}\n"
                                   "ECDSA keys generated and saved successfully to {0}\n"
                                   "Registering...\n"
                                   "Register successfully!\n",
                                   keys));
  auto identity = crypto::GetIdentity(keys);
  ASSERT_TRUE(identity.has_value()) << identity.error().text();

  auto second = runAgent({"register", "-p", keys, "-e", manager.endpoint(), "-r", "0xAbC123"});
  EXPECT_EQ(second.status, 0) << second.err;
  EXPECT_EQ(second.out, fmt::format("Check keys in {}...\n"
                                    "keys already exist\n"
                                    "Registering...\n"
                                    "Register successfully!\n",
                                    keys));

  const auto got = manager.requestsTo(testsupport::kMgrRegisterPath);
  ASSERT_EQ(got.size(), 2u);
  for (const auto& r : got) {
    EXPECT_EQ(r.path, "/v1/ollama/register");
    EXPECT_TRUE(r.signatureValid) << r.verifyError;
    const int64_t ts = r.json.value("timestamp", int64_t{0});
    EXPECT_EQ(r.signedBytes, "0xAbC123" + std::to_string(ts));
    // Byte-exact, keys in this order; the same identity both times.
    EXPECT_EQ(
        r.body,
        fmt::format(
            R"({{"identity":"{}","rewardAddress":"0xAbC123","timestamp":{},"signature":"{}"}})",
            *identity, ts, r.json.value("signature", "")));
    EXPECT_EQ(r.header("Content-Type"), "application/json");
  }
}

TEST(RegisterE2E, ManagerRefusal) {
  TempDir keys;
  FakeManager manager;
  manager.setAnswer(testsupport::kMgrRegisterPath,
                    {400, "application/json", R"({"code":400,"msg":"agent banned"})"});
  auto r = runAgent({"register", "-p", keys.path(), "-e", manager.endpoint(), "-r", "addr"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.out.ends_with(
      "Registering...\n"
      R"(Register error:  response not 200, message is {"code":400,"msg":"agent banned"})"
      "\n"))
      << r.out;
  EXPECT_EQ(manager.count(testsupport::kMgrRegisterPath), 1);
}

TEST(RegisterE2E, UnreachableManagerIsTriedFourTimes) {
  TempDir keys;
  const testsupport::ClosedPort closed;
  const int port = closed.port();
  const std::string url = fmt::format("http://127.0.0.1:{}/v1/ollama/register", port);
  auto r =
      runAgent({"register", "-p", keys.path(), "-e", fmt::format("http://127.0.0.1:{}", port)});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.out.find(fmt::format("Registering...\nRegister error:  Post \"{}\": ", url)) !=
              std::string::npos)
      << r.out;
  EXPECT_EQ(countOf(r.err, "request attempt "), 4) << r.err;
  EXPECT_EQ(countOf(r.err, "request attempt 4 of 4"), 1) << r.err;
  EXPECT_EQ(countOf(r.err, "request to " + url + " failed"), 1) << r.err;
}

TEST(RegisterE2E, KeyFolderThatCannotBeMade) {
  TempDir base;
  std::ofstream(base.file("plain")) << "a file, not a folder";
  const std::string keys = base.file("plain") + "/keys";
  FakeManager manager;
  auto r = runAgent({"register", "-p", keys, "-e", manager.endpoint(), "-r", "addr"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, fmt::format("Check keys in {0}...\nCheck keys error:  mkdir {0} error\n", keys));
  EXPECT_TRUE(manager.requests().empty());
}

TEST(RegisterE2E, EmptyKeyPathIsTheWorkingFolder) {
  TempDir work;
  FakeManager manager;
  auto r = runAgent({"register", "-p", "", "-e", manager.endpoint(), "-r", "addr"},
                    {.cwd = work.path()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "Check keys in ...\n"
            "generating new key pairs in:  \n"
            "ECDSA keys generated and saved successfully to \n"
            "Registering...\n"
            "Register successfully!\n");
  EXPECT_TRUE(std::filesystem::is_regular_file(work.file("private_key.pem")));
  EXPECT_TRUE(std::filesystem::is_regular_file(work.file("public_key.pem")));
  // The request was signed with the key in the working folder.
  auto identity = crypto::GetIdentity(work.path());
  ASSERT_TRUE(identity.has_value()) << identity.error().text();
  const auto got = manager.requestsTo(testsupport::kMgrRegisterPath);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_TRUE(got[0].signatureValid) << got[0].verifyError;
  EXPECT_EQ(got[0].json.value("identity", ""), *identity);
}

// Owner of /proc/<pid>/status: the user the process runs as, or root once
// it is marked non-dumpable (the folder itself keeps the user).
uid_t procOwner(int pid) {
  struct stat st {};
  if (::stat(("/proc/" + std::to_string(pid) + "/status").c_str(), &st) != 0) {
    return static_cast<uid_t>(-1);
  }
  return st.st_uid;
}

// The agent keeps the key it reads out of core files: it marks itself
// non-dumpable at start. Seen from outside as the owner of its /proc files
// when it runs as another user than root, which takes root to arrange.
TEST(RegisterE2E, AgentIsNotDumpable) {
  if (::geteuid() != 0 || !std::filesystem::exists("/usr/bin/setpriv")) {
    GTEST_SKIP() << "needs root and setpriv to run the agent as another user";
  }
  using namespace std::chrono_literals;
  constexpr uid_t kNobody = 65534;
  const std::vector<std::string> asNobody = {"--reuid=65534", "--regid=65534", "--clear-groups"};
  TempDir base;
  std::filesystem::permissions(base.path(), std::filesystem::perms::all);

  // A plain process run that way is owned by that user (the check works).
  std::vector<std::string> args = asNobody;
  args.insert(args.end(), {"/bin/sh", "-c", "echo up; exec sleep 60"});
  testsupport::AgentProcess plain({.exe = "/usr/bin/setpriv", .args = args});
  ASSERT_TRUE(plain.waitStdout("up", 30s)) << plain.err();
  EXPECT_EQ(procOwner(plain.pid()), kNobody);

  // The agent, caught while its register request is held by the manager.
  FakeManager manager;
  manager.setAnswer(testsupport::kMgrRegisterPath, {.delay = 60s});
  args = asNobody;
  args.insert(args.end(), {ZELK_AGENT_EXE, "register", "-p", base.file("keys"), "-e",
                           manager.endpoint(), "-r", "addr"});
  testsupport::AgentProcess agent({.exe = "/usr/bin/setpriv", .args = args});
  ASSERT_TRUE(manager.waitForCount(testsupport::kMgrRegisterPath, 1, 60s))
      << agent.out() << agent.err();
  EXPECT_EQ(procOwner(agent.pid()), 0u);
}

}  // namespace
