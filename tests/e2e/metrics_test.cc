// The metrics endpoint of a running agent: scraped by several clients at
// once while tasks flow through the reference manager and the model
// stand-in, every answer accepted by Prometheus' own checker (promtool check
// metrics); and the variable's other cases: unset, a value that is not an
// address, an address in use.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "base/build_config.h"
#include "platform/process.h"
#include "tests/support/agent_fixture.h"
#include "tests/support/agent_process.h"
#include "tests/support/agent_variants.h"
#include "tests/support/dev_tools.h"
#include "tests/support/fake_tools.h"
#include "tests/support/fake_update_server.h"
#include "tests/support/run_agent.h"

namespace {

using namespace std::chrono_literals;
using testsupport::AgentLaunch;
using testsupport::AgentProcess;

// Where `make deps` puts promtool (tools/test-deps/promtool.sh), unless
// ZELK_PROMTOOL names another.
std::string promtoolPath() {
  if (const char* p = std::getenv("ZELK_PROMTOOL"); p && *p) return p;
  const char* home = std::getenv("HOME");
  return std::string(home ? home : "") + "/.cache/zelk-agent/promtool/promtool";
}

// `promtool check metrics` over `text`: its status and everything it said
// (problems found, lint complaints included).
testsupport::RunOutput promtoolCheck(const std::string& promtool, const std::string& text,
                                     const std::string& dir) {
  const std::string file = dir + "/scrape.txt";
  std::ofstream(file, std::ios::binary) << text;
  return testsupport::runAgent({"-c", "exec \"$0\" check metrics < \"$1\"", promtool, file},
                               {.exe = "/bin/sh"});
}

// The port of the "Metrics served at http://ADDR/metrics" line.
int metricsPort(AgentProcess& agent) {
  if (!agent.waitStderr("/metrics\n", 30s)) return 0;
  std::smatch m;
  const std::string err = agent.err();
  if (!std::regex_search(err, m,
                         std::regex(R"( Metrics served at http://127\.0\.0\.1:(\d+)/metrics\n)"))) {
    return 0;
  }
  return std::stoi(m[1]);
}

// A loopback port that was free a moment ago.
int freePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof sa;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
    ::close(fd);
    return 0;
  }
  ::close(fd);
  return ntohs(sa.sin_port);
}

double valueOf(const std::string& text, const std::string& series) {
  const std::string key = "\n" + series + " ";
  const size_t at = ("\n" + text).find(key);
  if (at == std::string::npos) return -1;
  return std::stod(text.substr(at + key.size() - 1));
}

TEST(MetricsE2E, ScrapedByPromtoolWhileTasksRun) {
  auto manager = testsupport::startDevTool(testsupport::kDevManagerExe);  // 127.0.0.1:0
  auto standin =
      testsupport::startDevTool(testsupport::kModelStandinExe, {"--tokens-per-second", "200"});
  ASSERT_NE(manager.port, 0) << manager.process->err();
  ASSERT_NE(standin.port, 0) << standin.process->err();
  testsupport::TempDir work;
  const std::string keys = work.path() + "/keys";
  auto reg = testsupport::runAgent({"register", "-p", keys, "-e", manager.url(), "-r", "0xFEED"});
  ASSERT_EQ(reg.status, 0) << reg.out << reg.err;
  testsupport::FakeBin bin;
  bin.writeOllama(0);

  AgentProcess agent(AgentLaunch{
      .args = {"start", "-p", keys, "-e", manager.url()},
      .env = {{"ZELK_METRICS_ADDR", "127.0.0.1:0"}, {"OLLAMA_HOST", standin.hostPort()}},
      .pathPrefix = bin.dir(),
  });
  const int port = metricsPort(agent);
  ASSERT_NE(port, 0) << agent.err();
  // Standard output is what it always was.
  ASSERT_TRUE(agent.waitStdout("Agent start successfully!\n", 30s));
  EXPECT_EQ(agent.out().find("etrics"), std::string::npos) << agent.out();

  // Three scrapers at once, over and over, while tasks run, until the first
  // heartbeat (15 s after the start) has been counted.
  std::atomic<bool> stop{false};
  std::atomic<int> scrapes{0};
  std::vector<std::thread> scrapers;
  std::mutex mu;
  std::vector<std::string> failures;
  std::string sample;  // a scrape taken while tasks ran
  for (int i = 0; i < 3; ++i) {
    scrapers.emplace_back([&] {
      httplib::Client c("127.0.0.1", port);
      c.set_read_timeout(10, 0);
      double lastPushed = 0;
      while (!stop) {
        auto r = c.Get("/metrics");
        std::lock_guard<std::mutex> lock(mu);
        if (!r || r->status != 200 ||
            r->get_header_value("Content-Type") != "text/plain; version=0.0.4; charset=utf-8") {
          failures.push_back(r ? std::to_string(r->status) : httplib::to_string(r.error()));
          continue;
        }
        ++scrapes;
        const double pushed = valueOf(r->body, "zelk_agent_tasks_pushed_total");
        if (pushed < lastPushed) failures.push_back("tasks_pushed went down");
        lastPushed = pushed;
        if (pushed > 0 && sample.empty()) sample = r->body;
        std::this_thread::sleep_for(20ms);
      }
    });
  }
  const bool beat = agent.waitStderr("Heartbeat reported successfully!", 40s);
  std::this_thread::sleep_for(200ms);
  stop = true;
  for (auto& t : scrapers) t.join();
  ASSERT_TRUE(beat) << agent.err();
  EXPECT_TRUE(failures.empty()) << failures.size() << " failed scrapes, first: " << failures[0];
  EXPECT_GT(scrapes.load(), 10);
  ASSERT_FALSE(sample.empty());

  httplib::Client c("127.0.0.1", port);
  auto last = c.Get("/metrics");
  ASSERT_TRUE(last && last->status == 200);
  const std::string& text = last->body;
  EXPECT_NE(text.find("zelk_agent_build_info{version=\"1.0\",platform=\"linux-"), std::string::npos)
      << text;
  EXPECT_GE(valueOf(text, R"(zelk_agent_heartbeats_total{outcome="success"})"), 1);
  EXPECT_GT(valueOf(text, "zelk_agent_last_heartbeat_success_timestamp_seconds"), 1.7e9);
  const double pushed = valueOf(text, "zelk_agent_tasks_pushed_total");
  EXPECT_GT(pushed, 0);
  EXPECT_GE(valueOf(text, "zelk_agent_tasks_pulled_total"), pushed);
  EXPECT_GE(valueOf(text, R"(zelk_agent_tasks_run_total{status="finished"})"), pushed);
  EXPECT_GT(valueOf(text, "zelk_agent_last_task_score"), 0);
  EXPECT_GE(valueOf(text, "zelk_agent_generation_duration_seconds_count"), pushed);
  EXPECT_GE(valueOf(text, R"(zelk_agent_manager_request_duration_seconds_count{operation="push"})"),
            pushed);
  EXPECT_EQ(valueOf(text, "zelk_agent_on_probation"), 0);

  // Not the page, not the method: short answers.
  EXPECT_EQ(c.Get("/")->status, 404);
  EXPECT_EQ(c.Post("/metrics", "", "text/plain")->status, 405);

  agent.signal(SIGTERM);
  EXPECT_EQ(agent.wait(10s), 0);

  const std::string promtool = promtoolPath();
  if (::access(promtool.c_str(), X_OK) != 0) {
    GTEST_SKIP() << "promtool not found at " << promtool
                 << ": `make deps` installs it (tools/test-deps/promtool.sh), or set ZELK_PROMTOOL";
  }
  for (const std::string* scrape : {&sample, &last->body}) {
    auto r = promtoolCheck(promtool, *scrape, work.path());
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out + r.err, "") << *scrape;
  }
}

class MetricsSettingTest : public testsupport::AgentFixture {};

// Without the variable nothing is served and nothing said; a value that is
// no address, or an address in use, is said once and the agent works on.
TEST_F(MetricsSettingTest, AnUnusableSettingIsLoggedOnceAndTheAgentRunsOn) {
  // An address in use: a socket of this test bound to a loopback port.
  const int held = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(held, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  ASSERT_EQ(::listen(held, 1), 0);
  socklen_t len = sizeof sa;
  ::getsockname(held, reinterpret_cast<sockaddr*>(&sa), &len);
  const std::string inUse = "127.0.0.1:" + std::to_string(ntohs(sa.sin_port));

  struct Case {
    std::optional<std::string> value;
    std::string line;  // the one log line about metrics; empty: none
  };
  const Case cases[] = {
      {std::nullopt, ""},
      {"", ""},
      {"localhost:9464",
       " Metrics off: ZELK_METRICS_ADDR: not a numeric IP address \"localhost\"\n"},
      {"9464", " Metrics off: ZELK_METRICS_ADDR: missing port in \"9464\"\n"},
      {inUse, " Metrics off: listen on " + inUse + ": Address already in use\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value.value_or("<unset>"));
    manager_.addTask(R"({"id":"t-1","executor":"x","createdAt":"2024-05-01T12:00:00Z",)"
                     R"("finishedAt":"0001-01-01T00:00:00Z","content":"hi","score":0,)"
                     R"("status":1,"errMsg":""})");
    const int pushes = manager_.count(testsupport::kMgrPushPath);
    AgentLaunch launch = this->launch();
    if (c.value) {
      launch.env["ZELK_METRICS_ADDR"] = *c.value;
    } else {
      ::unsetenv("ZELK_METRICS_ADDR");  // the agent inherits the test's environment
    }
    AgentProcess agent(launch);
    ASSERT_TRUE(manager_.waitForCount(testsupport::kMgrPushPath, pushes + 1, 30s)) << agent.err();
    ASSERT_TRUE(agent.waitStderr("Push task result successfully!", 10s)) << agent.err();
    agent.signal(SIGTERM);
    EXPECT_EQ(agent.wait(10s), 0);
    const std::string err = agent.err();
    EXPECT_EQ(testsupport::countOf(err, "etrics"), c.line.empty() ? 0 : 1) << err;
    if (!c.line.empty()) {
      EXPECT_NE(err.find(c.line), std::string::npos) << err;
    }
  }
  ::close(held);
}

// A self-update restarts the process image in place: the new build serves
// the metrics on the same address again, counting from zero, with its own
// version. (The 1.0 and 2.0 variants check for updates every 2 s; see
// tests/CMakeLists.txt.)
TEST(MetricsE2E, ServedOnTheSameAddressAfterTheRestartOfAnUpdate) {
  const std::string v1 = testsupport::agentVariant("zelk-agent-1.0-nodiff");
  const std::string v2 = testsupport::agentVariant("zelk-agent-2.0");
  testsupport::TempDir dir;
  testsupport::FakeBin bin;
  bin.writeOllama(0);
  testsupport::FakeManager manager;
  testsupport::FakeModelServer models;
  testsupport::FakeUpdateServer updates;
  const std::string exe = dir.file("zelk-agent"), keys = dir.file("keys");
  std::filesystem::copy_file(v1, exe);
  std::filesystem::permissions(exe, std::filesystem::perms::owner_all);
  auto reg = testsupport::runAgent({"register", "-p", keys, "-e", manager.endpoint(), "-r", "0xab"},
                                   {.exe = exe});
  ASSERT_EQ(reg.status, 0) << reg.out << reg.err;

  const std::string v2bytes = testsupport::readAll(v2);
  const std::string digest = testsupport::sha256Base64(v2bytes);
  const std::string key = buildcfg::kPlatform;
  updates.put("zelk-agent/" + key + ".json", R"({"Version":"2.0","Sha256":")" + digest + R"("})");
  auto gz = platform::runProcess(
      {"gzip", "-c", v2},
      platform::RunOptions{.captureStdout = true, .maxOutput = size_t{1} << 30});
  ASSERT_TRUE(gz && gz->ok());
  updates.put("zelk-agent/2.0/" + key + ".gz", gz->output);

  const int port = freePort();
  ASSERT_NE(port, 0);
  const std::string address = "127.0.0.1:" + std::to_string(port);
  AgentProcess agent(AgentLaunch{
      .exe = exe,
      .args = {"start", "-p", keys, "-e", manager.endpoint()},
      .env = {{"PATH", bin.dir() + ":/usr/bin:/bin"},
              {"OLLAMA_HOST", models.hostPort()},
              {"HTTP_PROXY", updates.proxy()},
              {"http_proxy", updates.proxy()},
              {"NO_PROXY", ""},
              {"no_proxy", ""},
              {"ZELK_METRICS_ADDR", address}},
  });
  const std::string served = " Metrics served at http://" + address + "/metrics\n";
  ASSERT_TRUE(agent.waitStderr(served, 30s)) << agent.err();
  httplib::Client c("127.0.0.1", port);
  auto before = c.Get("/metrics");
  ASSERT_TRUE(before && before->status == 200);
  EXPECT_NE(before->body.find("zelk_agent_build_info{version=\"1.0\""), std::string::npos);

  ASSERT_TRUE(agent.waitStdout("current version is:  2.0", 60s)) << agent.out() << agent.err();
  ASSERT_TRUE(agent.waitStderr(served, 30s, 2)) << agent.err();
  EXPECT_EQ(testsupport::countOf(agent.err(), "Metrics off"), 0) << agent.err();
  // 2.0 checks again 2 s after its start and finds itself current.
  std::string after;
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (std::chrono::steady_clock::now() < deadline) {
    auto r = c.Get("/metrics");
    if (r && r->status == 200 &&
        valueOf(r->body, R"(zelk_agent_update_checks_total{outcome="success"})") >= 1) {
      after = r->body;
      break;
    }
    std::this_thread::sleep_for(100ms);
  }
  ASSERT_FALSE(after.empty()) << agent.err();
  EXPECT_NE(after.find("zelk_agent_build_info{version=\"2.0\""), std::string::npos) << after;
  EXPECT_GT(valueOf(after, "zelk_agent_last_update_check_timestamp_seconds"), 1.7e9);
  EXPECT_EQ(valueOf(after, R"(zelk_agent_update_checks_total{outcome="failure"})"), 0);
  agent.signal(SIGTERM);
  EXPECT_EQ(agent.wait(10s), 0);
}

}  // namespace
