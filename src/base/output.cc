/*
 * Two line sinks: StdoutOutput writes each line with one fwrite and flushes it, and stdoutOutput
 * hands out a single instance for the whole process; StringOutput appends under a mutex, so
 * concurrent lines and calls to text() see only whole lines.
 */
#include "base/output.h"

#include <cstdio>

namespace base {
namespace {

class StdoutOutput final : public Output {
 public:
  void line(std::string_view text) override {
    std::string whole;
    whole.reserve(text.size() + 1);
    whole.append(text);
    whole += '\n';
    std::fwrite(whole.data(), 1, whole.size(), stdout);
    std::fflush(stdout);
  }
};

}  // namespace

Output& stdoutOutput() {
  // Never destroyed: detached loops may still write while the process exits.
  static StdoutOutput* const out = new StdoutOutput;
  return *out;
}

void StringOutput::line(std::string_view text) {
  const std::lock_guard<std::mutex> lock(mu_);
  text_.append(text);
  text_ += '\n';
}

std::string StringOutput::text() const {
  const std::lock_guard<std::mutex> lock(mu_);
  return text_;
}

}  // namespace base
