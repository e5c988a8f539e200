// NVIDIA GPU discovery through the nvidia-smi tool, asked afresh on every
// call. Every function runs on the caller's thread and is thread-safe.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/output.h"

namespace gpu {

struct Gpu {
  std::string Id;       // "id": the index, as nvidia-smi writes it
  std::string Uuid;     // "uuid"
  std::string Name;     // "name"
  int64_t MemAll = 0;   // "memAll": total memory, MiB
  int64_t FreeMem = 0;  // "freeMem": free memory, MiB
};

struct GpusSummary {
  std::string CudaVersion;  // "cudaVersion", such as 12.2
  std::vector<Gpu> Gpus;    // "gpus", in nvidia-smi's order
};

// How long one nvidia-smi run (or the shell pipeline around it) may take
// before it is killed, so a wedged driver cannot hold up the task loop.
inline constexpr std::chrono::milliseconds kToolTimeout{60000};

// True when `nvidia-smi` (found through PATH) runs and exits with status 0.
// Prints nothing.
bool IsNvidiaSMIInstalled(std::chrono::milliseconds timeout = kToolTimeout);

// The CUDA version and the GPUs. Errors: "get cuda version error: <cause>"
// or "get gpus info error: <cause>", the cause as getCudaVersion and getGpus
// give it (getGpus writes its reading error to `out`).
base::Result<GpusSummary> GetGpusSummary(base::Output& out,
                                         std::chrono::milliseconds timeout = kToolTimeout);

// The last word of each "CUDA Version" piece of the nvidia-smi banner, cut
// out by a shell pipeline; leading and trailing white space removed, empty
// when the banner shows none. Error: "execute command error: <cause>" when
// the shell cannot start or the pipeline exits with another status than 0.
base::Result<std::string> getCudaVersion(std::chrono::milliseconds timeout = kToolTimeout);

// Runs the GPU query and reads its output with parseNvidiaSmiCsv. Errors:
// "execute command error: <cause>" when the query cannot start or fails; the
// reading error, unwrapped, after writing "解析输出时出错: <error>" to `out`.
base::Result<std::vector<Gpu>> getGpus(base::Output& out,
                                       std::chrono::milliseconds timeout = kToolTimeout);

// The GPUs of the query output "index, uuid, name, memory.total,
// memory.free" (one CSV record each, fields kept as they stand, memory read
// with parseInt). Errors: those of readCsv, and "record N: M fields, want 5"
// for a record of fewer than five fields. Pure.
base::Result<std::vector<Gpu>> parseNvidiaSmiCsv(std::string_view text);

// Reads a decimal integer from the start of `s` as a formatted scan with %d
// does: leading blanks skipped, an optional sign, then digits up to the first
// other character. 0 when there is no number or it does not fit in 64 bits.
// Pure.
int64_t parseInt(std::string_view s);

}  // namespace gpu
