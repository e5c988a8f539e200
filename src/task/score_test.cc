/*
 * Table tests for computeScore and gpuCoefficient. Most cases use the same 326 tokens in 6.13 s
 * (53.18 tokens/s) at several memory sizes; the rest cover truncation, non-positive time and the
 * int64 edges.
 */
#include "task/score.h"

#include <gtest/gtest.h>

#include <limits>

namespace task {
namespace {

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

TEST(ComputeScore, Table) {
  struct Case {
    const char* name;
    int64_t promptEvalCount, evalCount, promptEvalDuration, evalDuration, allMem;
    // Each want is truncated toward zero: 53.18 × 2.4 = 127.6 gives 127, and 53.18 × 1.6 = 85.09
    // gives 85. Three tokens over 1 + 1499999999 ns = 1.5 s give 2. kMax + 1 tokens wrap to kMin,
    // and over 1 s they score exactly -2^63, which the cast keeps.
    int64_t want;
  } cases[] = {
      // 326 tokens in 6.13 s = 53.18 tokens/s.
      {"worked example, one 24 GiB GPU", 26, 300, 130000000, 6000000000, 24576, 127},
      {"worked example, two 8 GiB GPUs", 26, 300, 130000000, 6000000000, 16384, 85},
      {"worked example, no GPU", 26, 300, 130000000, 6000000000, 0, 53},
      {"one MiB under 10 GiB counts as 1.0", 26, 300, 130000000, 6000000000, 10239, 53},
      {"exactly 10 GiB is 1.0", 26, 300, 130000000, 6000000000, 10240, 53},
      {"20 GiB is 2.0", 26, 300, 130000000, 6000000000, 20480, 106},
      {"127.99 is truncated", 12799, 0, 100000000000, 0, 0, 127},
      {"nanoseconds count", 3, 0, 1, 1499999999, 0, 2},
      {"zero time scores 0", 500, 500, 0, 0, 40960, 0},
      {"negative time scores 0", 500, 500, -5, 1, 40960, 0},
      {"no tokens", 0, 0, 1000, 1000, 0, 0},
      {"too large to hold is clamped", kMax, 0, 0, 1, 0, kMax},
      {"too small to hold is clamped", kMin, 0, 0, 1, kMax, kMin},
      // The token sum wraps in 64 bits as the counts are defined.
      {"wrapping count", kMax, 1, 0, 1000000000, 0, kMin},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(computeScore(c.promptEvalCount, c.evalCount, c.promptEvalDuration, c.evalDuration,
                           c.allMem),
              c.want);
  }
}

TEST(GpuCoefficient, Steps) {
  EXPECT_EQ(gpuCoefficient(-1), 1.0);
  EXPECT_EQ(gpuCoefficient(10239), 1.0);
  EXPECT_EQ(gpuCoefficient(10240), 1.0);
  EXPECT_EQ(gpuCoefficient(15360), 1.5);
  // Exact equality holds: 24576 / 10240.0 rounds to the same double as the literal 2.4.
  EXPECT_EQ(gpuCoefficient(24576), 2.4);
}

}  // namespace
}  // namespace task
