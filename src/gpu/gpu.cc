/*
 * Queries NVIDIA GPUs through nvidia-smi. It gets the CUDA version from a shell pipeline over the
 * tool's default output, and each GPU's index, UUID, name and total and free memory from its CSV
 * query mode. Every run goes through runTool with the caller's timeout. GetGpusSummary asks for
 * the version first, then the GPU list, and stops at the first failure, wrapping it with the
 * step's name.
 */
#include "gpu/gpu.h"

#include <limits>

#include <fmt/format.h>

#include "base/outside_text.h"
#include "gpu/csv.h"
#include "platform/process.h"

namespace gpu {
namespace {

// Splits the output at '|' characters, keeps the pieces that mention the CUDA version and prints
// the last word of each.
constexpr const char kCudaPipeline[] =
    "nvidia-smi | grep -o '[^|]*' | grep 'CUDA Version' | awk '{print $NF}'";

// The blanks are the same set as isspace in the C locale, without depending on the current locale.
bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

std::string_view trimSpace(std::string_view s) {
  while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
  return s;
}

// Runs a tool and hands back its standard output; a start failure or a
// non-zero exit is "execute command error: <cause>".
base::Result<std::string> runTool(const std::vector<std::string>& argv,
                                  std::chrono::milliseconds timeout) {
  platform::RunOptions options;
  options.captureStdout = true;
  options.timeout = timeout;
  auto run = platform::runProcess(argv, options);
  if (!run) return base::wrap(run.error(), "execute command error");
  // A process that started but did not finish ok is also an error, with its status text as the
  // cause.
  if (!run->ok()) return base::failf("execute command error: {}", run->statusText());
  return std::move(run->output);
}

}  // namespace

bool IsNvidiaSMIInstalled(std::chrono::milliseconds timeout) {
  platform::RunOptions options;
  options.timeout = timeout;
  // Only whether the run finished ok matters here; the output is not captured.
  auto run = platform::runProcess({"nvidia-smi"}, options);
  return run && run->ok();
}

base::Result<GpusSummary> GetGpusSummary(base::Output& out, std::chrono::milliseconds timeout) {
  auto version = getCudaVersion(timeout);
  if (!version) return base::wrap(version.error(), "get cuda version error");
  auto gpus = getGpus(out, timeout);
  if (!gpus) return base::wrap(gpus.error(), "get gpus info error");
  return GpusSummary{std::move(*version), std::move(*gpus)};
}

base::Result<std::string> getCudaVersion(std::chrono::milliseconds timeout) {
  auto out = runTool({"sh", "-c", kCudaPipeline}, timeout);
  if (!out) return base::fail(out.error());
  return std::string(trimSpace(*out));
}

base::Result<std::vector<Gpu>> getGpus(base::Output& out, std::chrono::milliseconds timeout) {
  auto csv = runTool({"nvidia-smi", "--query-gpu=index,uuid,name,memory.total,memory.free",
                      "--format=csv,noheader,nounits"},
                     timeout);
  if (!csv) return base::fail(csv.error());
  auto gpus = parseNvidiaSmiCsv(*csv);
  // A parse failure is both written to `out`, with the error text passed through quoteOutside, and
  // returned to the caller.
  if (!gpus) out.line(fmt::format("解析输出时出错: {}", base::quoteOutside(gpus.error().text())));
  return gpus;
}

base::Result<std::vector<Gpu>> parseNvidiaSmiCsv(std::string_view text) {
  auto records = readCsv(text);
  if (!records) return base::fail(records.error());
  std::vector<Gpu> gpus;
  gpus.reserve(records->size());
  for (size_t i = 0; i < records->size(); ++i) {
    const CsvRecord& r = (*records)[i];
    // Records with more than five fields are accepted. readCsv has already made every record as
    // wide as the first.
    if (r.size() < 5) return base::failf("record {}: {} fields, want 5", i + 1, r.size());
    // Fields keep the blank after each comma (e.g. " 23"). parseInt skips that blank, while the
    // uuid and name keep it.
    gpus.push_back(Gpu{r[0], r[1], r[2], parseInt(r[3]), parseInt(r[4])});
  }
  return gpus;
}

int64_t parseInt(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && isBlank(s[i])) ++i;
  bool negative = false;
  // At most one sign is taken.
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  // Accumulate as a negative number so that the smallest int64 fits.
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  int64_t value = 0;
  size_t digits = 0;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i, ++digits) {
    const int d = s[i] - '0';
    // Checks that value·10 − d stays at or above int64's minimum before stepping. Any overflow
    // makes the whole result 0. For example, "-9223372036854775808" fits exactly.
    if (value < (kMin + d) / 10) return 0;  // out of range
    value = value * 10 - d;
  }
  // With no digits, including a lone sign, the result is 0. Characters after the digits are
  // ignored, so "23 MiB" gives 23.
  if (digits == 0) return 0;
  if (negative) return value;
  // The minimum has no positive counterpart, so "9223372036854775808" without a minus sign is out
  // of range and gives 0.
  if (value == kMin) return 0;
  return -value;
}

}  // namespace gpu
