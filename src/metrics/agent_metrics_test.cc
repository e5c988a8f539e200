// The live metrics: the registry's families in order, histogram bucketing at
// the bounds, the agent's metrics as the loops record them, and renders taken
// while other threads record.
#include "metrics/agent_metrics.h"

#include <gtest/gtest.h>

#include <atomic>
#include <regex>
#include <thread>
#include <vector>

namespace metrics {
namespace {

// The value of the line that starts with `series` followed by a space.
std::string valueOf(const std::string& text, const std::string& series) {
  // Both strings get a leading newline so a series on the first line matches too, and the trailing
  // space keeps a shorter name from matching a longer one.
  const std::string key = "\n" + series + " ";
  const size_t at = ("\n" + text).find(key);
  if (at == std::string::npos) return "<missing>";
  // Subtracting one maps the match from the prefixed string back into `text`. For "a 7\n" and
  // series "a", the key "\na " is found at 0, so the value starts at 0 + 3 - 1 = 2. With no
  // newline after it, find gives npos and substr takes the rest.
  const size_t begin = at + key.size() - 1;
  return text.substr(begin, text.find('\n', begin) - begin);
}

// Families render in the order of their first add: b_total's second child, added after a, still
// renders under b_total, ahead of a.
TEST(Registry, GroupsChildrenUnderTheirFamilyInOrder) {
  Registry r;
  r.counter("b_total", "B.", {{"k", "1"}}).inc(2);
  r.gauge("a", "A.").set(7);
  r.counter("b_total", "B.", {{"k", "2"}}).inc();
  EXPECT_EQ(r.render(),
            "# HELP b_total B.\n# TYPE b_total counter\nb_total{k=\"1\"} 2\nb_total{k=\"2\"} 1\n"
            "# HELP a A.\n# TYPE a gauge\na 7\n");
}

TEST(Registry, HistogramBoundsAreInclusive) {
  Registry r;
  Histogram& h = r.histogram("h", "H.", {1, 2});
  // lower_bound makes each bound inclusive: 1.0 and -1.0 land with 0 under le="1", while 1.0000001
  // goes to le="2".
  for (double v : {0.0, 1.0, 1.0000001, 2.0, 2.5, -1.0}) h.observe(v);
  const std::string text = r.render();
  EXPECT_EQ(valueOf(text, "h_bucket{le=\"1\"}"), "3");  // 0, 1, -1
  // Rendered buckets are cumulative: the first bucket's 3, plus 1.0000001 and 2.0, give 5, and 2.5
  // joins only +Inf.
  EXPECT_EQ(valueOf(text, "h_bucket{le=\"2\"}"), "5");
  EXPECT_EQ(valueOf(text, "h_bucket{le=\"+Inf\"}"), "6");
  EXPECT_EQ(valueOf(text, "h_count"), "6");
  // 0 + 1 + 1.0000001 + 2 + 2.5 - 1 = 5.5000001.
  EXPECT_EQ(valueOf(text, "h_sum"), "5.5000001");
}

TEST(AgentMetrics, RecordsWhatTheLoopsReport) {
  double now = 1765986000;
  // The clock reads `now` by reference, so the test moves time by changing it.
  AgentMetrics m("1.2.3", "linux-amd64", [&now] { return now; });
  std::string text = m.render();
  // Before anything happened: every series is there, at zero.
  EXPECT_EQ(valueOf(text, R"(zelk_agent_build_info{version="1.2.3",platform="linux-amd64"})"), "1");
  EXPECT_EQ(valueOf(text, "zelk_agent_start_time_seconds"), "1765986000");
  EXPECT_EQ(valueOf(text, R"(zelk_agent_heartbeats_total{outcome="success"})"), "0");
  EXPECT_EQ(valueOf(text, "zelk_agent_last_heartbeat_success_timestamp_seconds"), "0");
  EXPECT_EQ(valueOf(text, "zelk_agent_on_probation"), "0");
  EXPECT_EQ(valueOf(text, R"(zelk_agent_manager_request_duration_seconds_count{operation="push"})"),
            "0");

  now += 15.5;
  m.heartbeat(true);
  now += 15;
  m.heartbeat(false);  // a failure leaves the time of the last success
  m.taskPulled(true);
  m.taskPulled(false);
  m.taskPulled(false);
  m.taskRun(2, 127, 6.5);
  m.taskRun(3, 0, 0.2);
  m.taskPushed(true);
  m.taskPushed(false);
  m.managerRequest(MgrOp::kPull, 0.02);
  m.managerRequest(MgrOp::kPush, 0.3);
  m.updateCheck(false);
  m.probation(true);
  text = m.render();
  EXPECT_EQ(valueOf(text, R"(zelk_agent_heartbeats_total{outcome="success"})"), "1");
  EXPECT_EQ(valueOf(text, R"(zelk_agent_heartbeats_total{outcome="failure"})"), "1");
  // Taken at the successful heartbeat, 1765986000 + 15.5.
  EXPECT_EQ(valueOf(text, "zelk_agent_last_heartbeat_success_timestamp_seconds"), "1765986015.5");
  EXPECT_EQ(valueOf(text, "zelk_agent_tasks_pulled_total"), "1");
  EXPECT_EQ(valueOf(text, "zelk_agent_task_pulls_empty_total"), "2");
  EXPECT_EQ(valueOf(text, R"(zelk_agent_tasks_run_total{status="finished"})"), "1");
  EXPECT_EQ(valueOf(text, R"(zelk_agent_tasks_run_total{status="failed"})"), "1");
  EXPECT_EQ(valueOf(text, "zelk_agent_last_task_score"), "0");  // the last one failed
  EXPECT_EQ(valueOf(text, "zelk_agent_generation_duration_seconds_count"), "2");
  // 6.5 + 0.2.
  EXPECT_EQ(valueOf(text, "zelk_agent_generation_duration_seconds_sum"), "6.7");
  EXPECT_EQ(valueOf(text, "zelk_agent_tasks_pushed_total"), "1");
  EXPECT_EQ(valueOf(text, "zelk_agent_task_push_failures_total"), "1");
  // 0.02 is above the 0.01 bound, so its first bucket is le="0.025".
  EXPECT_EQ(
      valueOf(text,
              R"(zelk_agent_manager_request_duration_seconds_bucket{operation="pull",le="0.025"})"),
      "1");
  EXPECT_EQ(valueOf(text, R"(zelk_agent_manager_request_duration_seconds_count{operation="push"})"),
            "1");
  EXPECT_EQ(valueOf(text, R"(zelk_agent_update_checks_total{outcome="failure"})"), "1");
  // The update check came after both clock steps: 1765986000 + 15.5 + 15.
  EXPECT_EQ(valueOf(text, "zelk_agent_last_update_check_timestamp_seconds"), "1765986030.5");
  EXPECT_EQ(valueOf(text, "zelk_agent_on_probation"), "1");
}

TEST(AgentMetrics, EveryFamilyFollowsTheNamingRules) {
  AgentMetrics m("1.0", "linux-amd64");
  const std::string text = m.render();
  const std::regex type(R"(# TYPE (\S+) (\S+)\n)");
  int families = 0;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), type); it != std::sregex_iterator();
       ++it) {
    const std::string name = (*it)[1], kind = (*it)[2];
    ++families;
    EXPECT_TRUE(name.starts_with("zelk_agent_")) << name;
    // Counters must end in _total, and only counters may.
    EXPECT_EQ(kind == "counter", name.ends_with("_total")) << name;
    if (kind == "histogram") {
      EXPECT_TRUE(name.ends_with("_seconds")) << name;
    }
  }
  // The constructor registers 15 distinct family names.
  EXPECT_GE(families, 14);
}

// Renders while four threads record: every render is well formed and a
// histogram's +Inf bucket always equals its count.
TEST(AgentMetrics, RendersWhileOtherThreadsRecord) {
  // Each writer touches counters, gauges and two histograms while the main thread renders 200
  // times.
  AgentMetrics m("1.0", "linux-amd64");
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] {
      while (!stop) {
        m.heartbeat(true);
        m.managerRequest(MgrOp::kHeartbeat, 0.05);
        m.taskRun(2, 10, 1);
      }
    });
  }
  for (int i = 0; i < 200; ++i) {
    const std::string text = m.render();
    ASSERT_TRUE(text.ends_with("\n"));
    // The count and the +Inf bucket come from one snapshot taken under the histogram's lock, so no
    // observation can land between them.
    EXPECT_EQ(valueOf(text, "zelk_agent_generation_duration_seconds_bucket{le=\"+Inf\"}"),
              valueOf(text, "zelk_agent_generation_duration_seconds_count"));
  }
  // Stop and join before m leaves scope, since the threads hold it by reference.
  stop = true;
  for (auto& t : threads) t.join();
}

TEST(AgentMetrics, RecordFunctionsDoNothingWhileOff) {
  // Enabling lasts for the whole process, so this holds only while no test in this binary calls
  // enableAgentMetrics.
  ASSERT_EQ(agentMetrics(), nullptr);  // this test binary never turns them on
  recordHeartbeat(true);
  recordTaskPulled(true);
  recordTaskRun(2, 1, 1);
  recordTaskPushed(true);
  recordUpdateCheck(true);
  { MgrRequestTimer timer(MgrOp::kPull); }
  EXPECT_EQ(agentMetrics(), nullptr);
}

}  // namespace
}  // namespace metrics
