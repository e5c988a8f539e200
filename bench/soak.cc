// Soak run of the agent: `zelk-agent start` against a manager that always
// has a task and a model server that answers at once, for a given time.
// Samples the agent's resident memory, private dirty memory and open
// descriptors from /proc at the start (after a few tasks) and at the end, and
// reports the tasks per second it kept up (its own overhead per task: pull,
// GPU discovery, generation call, push).
//
//   soak [SECONDS]   (default 600)
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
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
#include "tests/support/run_agent.h"

namespace {

using namespace std::chrono_literals;

struct Sample : bench::ProcSample {
  int pushes = 0;
};

Sample sample(int pid, const testsupport::FakeManager& mgr) {
  Sample s;
  static_cast<bench::ProcSample&>(s) = bench::readProcSample(pid);
  s.pushes = mgr.count(testsupport::kMgrPushPath);
  return s;
}

void print(const char* label, const Sample& s) {
  std::printf(
      "%-6s RSS %6ld KiB  VmHWM %6ld KiB  Pss %6ld KiB  Private_Dirty %6ld KiB  fds %3d  pushes "
      "%d\n",
      label, s.rssKb, s.hwmKb, s.pssKb, s.privateDirtyKb, s.fds, s.pushes);
}

constexpr const char kTask[] =
    R"({"id":"soak","executor":"","createdAt":"2024-05-01T12:00:00Z",)"
    R"("finishedAt":"0001-01-01T00:00:00Z","content":"Why is the sky blue?","score":0,"status":1,"errMsg":""})";

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 600;
  testsupport::TempDir work;
  testsupport::FakeBin bin;
  bin.writeOllama(0);
  bin.writeNvidiaSmi({.csv = "0, GPU-1, NVIDIA A10, 24576, 22000\n"});
  testsupport::FakeManager mgr;
  testsupport::FakeModelServer models;
  models.setModels({"phi3:latest"});
  models.setGenerateReply(
      {.body = testsupport::FakeModelServer::generateBody("ok", 26, 130000000, 300, 6000000000)});
  // Enough tasks for the whole run, handed out back to back.
  for (int i = 0; i < 300 * seconds; ++i) mgr.addTask(kTask);

  const std::string keys = work.file("keys");
  auto reg = testsupport::runAgent({"register", "-p", keys, "-e", mgr.endpoint()});
  if (reg.status != 0) {
    std::cerr << "register failed: " << reg.out << reg.err;
    return 1;
  }
  // A freshly built executable's pages are still dirty in the page cache and
  // would show as the agent's private dirty memory: write them back first.
  ::sync();
  testsupport::AgentProcess agent({.args = {"start", "-p", keys, "-e", mgr.endpoint()},
                                   .env = {{"OLLAMA_HOST", models.hostPort()}},
                                   .cwd = work.path(),
                                   .pathPrefix = bin.dir()});
  if (!agent.waitStdout("Agent start successfully!", 30s) ||
      !mgr.waitForCount(testsupport::kMgrPushPath, 20, 60s)) {
    std::cerr << "agent did not start: " << agent.out() << agent.err();
    return 1;
  }
  const Sample first = sample(agent.pid(), mgr);
  const auto t0 = std::chrono::steady_clock::now();
  print("start", first);
  for (int elapsed = 0; elapsed < seconds; elapsed += 60) {
    std::this_thread::sleep_for(std::chrono::seconds(std::min(60, seconds - elapsed)));
    print("now", sample(agent.pid(), mgr));
  }
  const Sample last = sample(agent.pid(), mgr);
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  print("end", last);
  const int beats = mgr.count(testsupport::kMgrHeartbeatPath);
  std::printf("tasks %d in %.0f s: %.1f tasks/s (%.2f ms per task); heartbeats %d\n",
              last.pushes - first.pushes, secs, (last.pushes - first.pushes) / secs,
              1000.0 * secs / std::max(1, last.pushes - first.pushes), beats);
  std::printf("growth: RSS %+ld KiB, Private_Dirty %+ld KiB, fds %+d\n", last.rssKb - first.rssKb,
              last.privateDirtyKb - first.privateDirtyKb, last.fds - first.fds);
  agent.signal(SIGTERM);
  agent.wait(10s);
  return 0;
}
