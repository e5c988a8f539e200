/*
 * Turns a model server's token counts and durations into an integer score: tokens per second times
 * a GPU-memory coefficient, truncated toward zero and clamped to int64. wrappingAdd keeps the sums
 * defined on overflow, and computeScore calls gpuCoefficient before converting.
 */
#include "task/score.h"

#include <cmath>
#include <limits>

namespace task {

// Adds in unsigned arithmetic, which wraps modulo 2^64, then converts back, so kMax + 1 gives
// kMin.
int64_t wrappingAdd(int64_t a, int64_t b) {
  return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
}

double gpuCoefficient(int64_t allMemMiB) {
  if (allMemMiB < kMemUnitMiB) return 1.0;
  // For example, 24576 MiB gives 2.4 and 16384 gives 1.6.
  return static_cast<double>(allMemMiB) / 10240.0;
}

int64_t computeScore(int64_t promptEvalCount, int64_t evalCount, int64_t promptEvalDuration,
                     int64_t evalDuration, int64_t allMemMiB) {
  const int64_t allEvalCount = wrappingAdd(promptEvalCount, evalCount);
  const int64_t allEvalTime = wrappingAdd(promptEvalDuration, evalDuration);
  double throughput = 0;
  if (allEvalTime > 0) {
    // Whole seconds plus the remaining nanoseconds, so long durations keep
    // their precision.
    const int64_t whole = allEvalTime / 1000000000;
    // 6130000000 ns splits into 6 and 130000000, which gives 6.13 s.
    const int64_t nanos = allEvalTime % 1000000000;
    const double seconds = static_cast<double>(whole) + static_cast<double>(nanos) / 1e9;
    throughput = static_cast<double>(allEvalCount) / seconds;
  }
  const double score = throughput * gpuCoefficient(allMemMiB);
  // A double outside the int64 range has no defined conversion.
  constexpr double kLimit = 9223372036854775808.0;  // 2^63
  if (std::isnan(score)) return 0;
  if (score >= kLimit) return std::numeric_limits<int64_t>::max();
  // -2^63 itself is representable, so it falls through to the cast.
  if (score < -kLimit) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(score);
}

}  // namespace task
