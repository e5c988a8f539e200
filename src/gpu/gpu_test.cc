/*
 * Tests the nvidia-smi discovery in two layers: the pure readers parseInt and parseNvidiaSmiCsv on
 * fixed strings, and the whole path through a fake nvidia-smi that the GpuTool fixture writes into
 * a folder put first on PATH. An NvidiaSmiPlan scripts each fake: the banner's CUDA version, the
 * query output, exit statuses and sleeps. With these the tests drive success, empty output, bad
 * CSV, failing runs, a missing tool and a timeout, comparing error texts whole, prefixes included.
 */
#include "gpu/gpu.h"

#include <gtest/gtest.h>

#include <chrono>

#include "tests/support/fake_tools.h"

namespace gpu {
namespace {

using testsupport::FakeBin;
using testsupport::NvidiaSmiPlan;
using testsupport::ScopedEnv;

// The minimum is spelled -9223372036854775807 - 1 because 9223372036854775808 does not fit a
// signed 64-bit literal. One past either end, or a longer digit run, must give 0, and a sign
// followed by a blank ("- 5") reads no number.
TEST(ParseInt, ReadsLikeScanfPercentD) {
  struct Case {
    const char* in;
    int64_t want;
  } cases[] = {
      {"23028", 23028},
      {" 23028", 23028},
      {"\t 7 MiB", 7},
      {"+5", 5},
      {"-12", -12},
      {"42abc", 42},
      {"007", 7},
      {"", 0},
      {"   ", 0},
      {" [N/A]", 0},
      {"-", 0},
      {"+x", 0},
      {"- 5", 0},
      {"9223372036854775807", 9223372036854775807},
      {"-9223372036854775808", -9223372036854775807 - 1},
      {"9223372036854775808", 0},
      {"-9223372036854775809", 0},
      {"99999999999999999999999", 0},
  };
  // SCOPED_TRACE puts the input into any failure message, since one test body covers every case.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(parseInt(c.in), c.want);
  }
}

TEST(ParseNvidiaSmiCsv, FieldsAsTheyStand) {
  // Only the first field lacks a leading blank, so Uuid and Name keep the blank after each comma,
  // and "[N/A]" memory reads as 0.
  auto gpus = parseNvidiaSmiCsv("0, GPU-1, NVIDIA A10, 23, 22\n1, GPU-2, NVIDIA A10, [N/A], 5\n");
  ASSERT_TRUE(gpus) << gpus.error().text();
  ASSERT_EQ(gpus->size(), 2u);
  const Gpu& g = (*gpus)[0];
  EXPECT_EQ(g.Id, "0");
  EXPECT_EQ(g.Uuid, " GPU-1");
  EXPECT_EQ(g.Name, " NVIDIA A10");
  EXPECT_EQ(g.MemAll, 23);
  EXPECT_EQ(g.FreeMem, 22);
  EXPECT_EQ((*gpus)[1].MemAll, 0);
  EXPECT_EQ((*gpus)[1].FreeMem, 5);

  // Empty text gives no records rather than an error, and fields past the fifth are ignored.
  EXPECT_TRUE(parseNvidiaSmiCsv("")->empty());
  auto extra = parseNvidiaSmiCsv("0, u, n, 1, 2, extra\n");
  ASSERT_TRUE(extra);
  EXPECT_EQ((*extra)[0].FreeMem, 2);
}

TEST(ParseNvidiaSmiCsv, ShortOrRaggedRecordsFail) {
  auto shortRec = parseNvidiaSmiCsv("0, GPU-1, NVIDIA A10\n");
  ASSERT_FALSE(shortRec);
  EXPECT_EQ(shortRec.error().text(), "record 1: 3 fields, want 5");
  // Here the second record has four fields against the first's five, so the CSV reading fails by
  // itself, naming the line, before the five-field check is reached.
  auto ragged = parseNvidiaSmiCsv("0, a, b, 1, 2\n1, a, b, 1\n");
  ASSERT_FALSE(ragged);
  EXPECT_EQ(ragged.error().text(), "record on line 2: wrong number of fields");
}

// Tests below run the fake nvidia-smi first on PATH.
class GpuTool : public testing::Test {
 protected:
  FakeBin bin_;
  // Declared after bin_, so bin_ already exists when this initializer asks it for the new PATH;
  // members are built in declaration order.
  ScopedEnv path_{"PATH", bin_.pathWithFirst()};
  base::StringOutput out_;  // what the discovery writes
};

TEST_F(GpuTool, SummaryFromBannerAndQuery) {
  bin_.writeNvidiaSmi(NvidiaSmiPlan{
      "12.2", "0, GPU-1, NVIDIA A10, 23028, 22000\n1, GPU-2, NVIDIA A10, 24564, [N/A]\n"});
  EXPECT_TRUE(IsNvidiaSMIInstalled());
  auto summary = GetGpusSummary(out_);
  EXPECT_EQ(out_.text(), "");
  ASSERT_TRUE(summary) << summary.error().text();
  EXPECT_EQ(summary->CudaVersion, "12.2");
  ASSERT_EQ(summary->Gpus.size(), 2u);
  EXPECT_EQ(summary->Gpus[1].Id, "1");
  EXPECT_EQ(summary->Gpus[1].MemAll, 24564);
  // The second GPU's "[N/A]" free memory becomes 0 through parseInt.
  EXPECT_EQ(summary->Gpus[1].FreeMem, 0);
}

TEST_F(GpuTool, NoCudaVersionAndNoGpusAreNotErrors) {
  bin_.writeNvidiaSmi(NvidiaSmiPlan{"", ""});
  auto summary = GetGpusSummary(out_);
  ASSERT_TRUE(summary) << summary.error().text();
  EXPECT_EQ(summary->CudaVersion, "");
  EXPECT_TRUE(summary->Gpus.empty());
}

TEST_F(GpuTool, RaggedOutputPrintsTheParseErrorAndFails) {
  bin_.writeNvidiaSmi(NvidiaSmiPlan{"12.2", "0, GPU-1, A10, 1, 1\n1, GPU-2, A10\n"});
  auto summary = GetGpusSummary(out_);
  // The reading error reaches `out` unwrapped; the returned error adds only the summary's prefix.
  EXPECT_EQ(out_.text(), "解析输出时出错: record on line 2: wrong number of fields\n");
  ASSERT_FALSE(summary);
  EXPECT_EQ(summary.error().text(),
            "get gpus info error: record on line 2: wrong number of fields");
}

TEST_F(GpuTool, FailingQueryIsAnExecuteError) {
  NvidiaSmiPlan plan;
  plan.queryExit = 9;
  bin_.writeNvidiaSmi(plan);
  auto summary = GetGpusSummary(out_);
  ASSERT_FALSE(summary);
  EXPECT_EQ(summary.error().text(), "get gpus info error: execute command error: exit status 9");
}

TEST_F(GpuTool, FailingBannerIsNotInstalledYetTheVersionPipelinePasses) {
  NvidiaSmiPlan plan;
  plan.bareExit = 1;
  bin_.writeNvidiaSmi(plan);
  EXPECT_FALSE(IsNvidiaSMIInstalled());
  // Only the last command of the pipeline decides its status.
  auto version = getCudaVersion();
  ASSERT_TRUE(version) << version.error().text();
  EXPECT_EQ(*version, "12.2");
}

TEST_F(GpuTool, MissingTool) {
  EXPECT_FALSE(IsNvidiaSMIInstalled());  // not in the fake folder; none on this machine
  auto gpus = getGpus(out_);
  ASSERT_FALSE(gpus);
  EXPECT_EQ(gpus.error().text(),
            "execute command error: exec: \"nvidia-smi\": executable file not found in $PATH");
}

TEST_F(GpuTool, HangingToolIsKilledAtTheTimeLimit) {
  NvidiaSmiPlan plan;
  plan.hangBareSeconds = 30;
  plan.hangQuerySeconds = 30;
  bin_.writeNvidiaSmi(plan);
  // Each of the three calls gets 300 ms, so together they should take about a second.
  const auto limit = std::chrono::milliseconds(300);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(IsNvidiaSMIInstalled(limit));
  auto gpus = getGpus(out_, limit);
  ASSERT_FALSE(gpus);
  // The query is killed at the limit instead of exiting, hence the signal text.
  EXPECT_EQ(gpus.error().text(), "execute command error: signal: killed");
  auto version = getCudaVersion(limit);
  EXPECT_FALSE(version);
  // Well under the 30 s the fake would sleep: the calls did not wait for it.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}

}  // namespace
}  // namespace gpu
