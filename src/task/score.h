// The task score: how fast the model server produced tokens, weighted by the
// machine's total GPU memory.
#pragma once

#include <cstdint>

namespace task {

// 10 GiB in MiB: each 10 GiB of GPU memory counts as 1.0 in the coefficient.
inline constexpr int64_t kMemUnitMiB = 10240;

// 1.0 below kMemUnitMiB of total GPU memory, else allMemMiB / 10240.0.
double gpuCoefficient(int64_t allMemMiB);

// (promptEvalCount + evalCount) tokens over the seconds of
// (promptEvalDuration + evalDuration) nanoseconds (0 when that time is not
// positive), times gpuCoefficient(allMemMiB), truncated toward zero. Sums
// wrap in 64-bit two's complement; a product beyond the int64 range is
// clamped to it. Pure and thread-safe.
int64_t computeScore(int64_t promptEvalCount, int64_t evalCount, int64_t promptEvalDuration,
                     int64_t evalDuration, int64_t allMemMiB);

// Sum in 64-bit two's complement, never undefined behaviour.
int64_t wrappingAdd(int64_t a, int64_t b);

}  // namespace task
