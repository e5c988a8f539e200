// Soak run of the agent under faults: `zelk-agent start` against a manager
// that mixes good answers with connections reset mid-body, answers sent byte
// by byte and 500s, and a model server that now and then dies in the middle
// of a generation. Samples the agent's resident memory, private dirty
// memory, open descriptors and threads from /proc at the start (after a
// warm-up) and then every 30 s, and reports the growth between the first and
// the last sample, with how many of each fault the agent met.
//
//   soak_faults [SECONDS]   (default 240)
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

#include "bench/proc_sample.h"
#include "tests/support/agent_process.h"
#include "tests/support/fake_manager.h"
#include "tests/support/fake_model_server.h"
#include "tests/support/fake_tools.h"
#include "tests/support/misbehaving_server.h"
#include "tests/support/run_agent.h"

namespace {

using namespace std::chrono_literals;
using testsupport::kMgrHeartbeatPath;
using testsupport::kMgrPullPath;
using testsupport::kMgrPushPath;
using testsupport::MisbehavingServer;
using testsupport::RawAnswer;

struct Sample : bench::ProcSample {
  int pushes = 0;
};

Sample sample(int pid, const MisbehavingServer& mgr) {
  Sample s;
  static_cast<bench::ProcSample&>(s) = bench::readProcSample(pid);
  s.pushes = mgr.count(kMgrPushPath);
  return s;
}

void print(const char* label, int at, const Sample& s) {
  std::printf(
      "%-5s %4d s  RSS %6ld KiB  VmHWM %6ld KiB  Pss %6ld KiB  Private_Dirty %6ld KiB  "
      "fds %3d  threads %2d  pushes %d\n",
      label, at, s.rssKb, s.hwmKb, s.pssKb, s.privateDirtyKb, s.fds, s.threads, s.pushes);
  std::fflush(stdout);
}

std::string envelope(const std::string& data) {
  return R"({"code":0,"msg":"success","requestID":"soak","data":)" + data + "}";
}

const std::string kTaskEnvelope = envelope(
    R"({"task":{"id":"soak","executor":"","createdAt":"2024-05-01T12:00:00Z",)"
    R"("finishedAt":"0001-01-01T00:00:00Z","content":"Why is the sky blue?","score":0,"status":1,"errMsg":""}})");

const std::string kOk = envelope("null");

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 240;
  testsupport::TempDir work;
  testsupport::FakeBin bin;
  bin.writeOllama(0);
  bin.writeNvidiaSmi({.csv = "0, GPU-1, NVIDIA A10, 24576, 22000\n"});

  // The fault schedules, by the number of earlier requests to each path.
  // Pulls: every tenth reset mid-body (the exchange's repeat gets the next
  // answer), every tenth sent byte by byte, one in a hundred a 500 (the loop
  // then pauses 10 s); the rest a task.
  MisbehavingServer mgr;
  mgr.keepBodies(false);
  mgr.setPlanner(kMgrPullPath, [](int n) -> RawAnswer {
    if (n % 100 == 99) return testsupport::answer(500, "text/plain", "manager overloaded");
    if (n % 10 == 3) return testsupport::resetMidBody(200, "application/json", kTaskEnvelope);
    if (n % 10 == 6) {
      return testsupport::slowly(testsupport::httpResponse(200, "application/json", kTaskEnvelope),
                                 1ms);
    }
    return testsupport::answer(200, "application/json", kTaskEnvelope);
  });
  mgr.setPlanner(kMgrHeartbeatPath, [](int n) -> RawAnswer {
    switch (n % 4) {
      case 1:
        return testsupport::slowly(testsupport::httpResponse(200, "application/json", kOk), 2ms);
      case 2: return testsupport::resetMidBody(200, "application/json", kOk);
      case 3: return testsupport::answer(500, "text/plain", "manager overloaded");
      default: return testsupport::answer(200, "application/json", kOk);
    }
  });
  mgr.setPlanner(kMgrPushPath, [](int n) -> RawAnswer {
    if (n % 10 == 2) return testsupport::answer(500, "text/plain", "manager overloaded");
    if (n % 10 == 5) return testsupport::resetMidBody(200, "application/json", kOk);
    return testsupport::answer(200, "application/json", kOk);
  });

  // Generations: one in ten dies without answering, one in ten halfway.
  MisbehavingServer models;
  models.keepBodies(false);
  const std::string good =
      testsupport::FakeModelServer::generateBody("ok", 26, 130000000, 300, 6000000000);
  models.setAnswer("/api/tags", testsupport::answer(200, "application/json",
                                                    R"({"models":[{"name":"phi3:latest"}]})"));
  models.setPlanner("/api/generate", [good](int n) -> RawAnswer {
    if (n % 10 == 4) return testsupport::closeWithoutAnswer(20ms);
    if (n % 10 == 8) return testsupport::resetMidBody(200, "application/json", good);
    return testsupport::answer(200, "application/json", good);
  });

  testsupport::FakeManager registrar;
  const std::string keys = work.file("keys");
  auto reg = testsupport::runAgent({"register", "-p", keys, "-e", registrar.endpoint()});
  if (reg.status != 0) {
    std::cerr << "register failed: " << reg.out << reg.err;
    return 1;
  }
  testsupport::AgentProcess agent({.args = {"start", "-p", keys, "-e", mgr.url()},
                                   .env = {{"OLLAMA_HOST", models.hostPort()}},
                                   .cwd = work.path(),
                                   .pathPrefix = bin.dir()});
  if (!agent.waitStdout("Agent start successfully!", 30s) ||
      !mgr.waitForCount(kMgrPushPath, 50, 60s)) {
    std::cerr << "agent did not start: " << agent.out() << agent.err().substr(0, 4000);
    return 1;
  }
  const Sample first = sample(agent.pid(), mgr);
  const auto t0 = std::chrono::steady_clock::now();
  print("start", 0, first);
  Sample last = first;
  for (int elapsed = 0; elapsed < seconds;) {
    const int step = std::min(30, seconds - elapsed);
    std::this_thread::sleep_for(std::chrono::seconds(step));
    elapsed += step;
    if (agent.wait(0ms).has_value()) {
      std::cerr << "the agent ended: "
                << agent.err().substr(agent.err().size() > 4000 ? agent.err().size() - 4000 : 0);
      return 1;
    }
    last = sample(agent.pid(), mgr);
    print(elapsed < seconds ? "now" : "end", elapsed, last);
  }
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const std::string log = agent.err();
  std::printf("tasks pushed %d in %.0f s (%.1f/s); pulls %d, heartbeats %d, generations %d\n",
              last.pushes - first.pushes, secs, (last.pushes - first.pushes) / secs,
              mgr.count(kMgrPullPath), mgr.count(kMgrHeartbeatPath), models.count("/api/generate"));
  std::printf(
      "log: %d failed tries, %d waits after a failed pull, %d failed pushes, "
      "%d heartbeat errors, %d generate errors, %d successful tasks\n",
      testsupport::countOf(log, "request attempt "),
      testsupport::countOf(log, "Waiting for new task"),
      testsupport::countOf(log, "Push result fail:"),
      testsupport::countOf(log, "Error reporting heartbeat:"),
      testsupport::countOf(log, "Generate error:"),
      testsupport::countOf(log, "Execute task success"));
  std::printf("growth: RSS %+ld KiB, Private_Dirty %+ld KiB, fds %+d, threads %+d\n",
              last.rssKb - first.rssKb, last.privateDirtyKb - first.privateDirtyKb,
              last.fds - first.fds, last.threads - first.threads);
  agent.signal(SIGTERM);
  agent.wait(10s);
  return 0;
}
