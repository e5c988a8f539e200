#include "cmd/check.h"

#include <cstdio>

#include <fmt/format.h>

#include "base/outside_text.h"
#include "cmd/actions.h"
#include "cmd/settings.h"
#include "crypto/key_store.h"
#include "ollama/client.h"
#include "platform/files.h"
#include "platform/process.h"

namespace cmd {
namespace {

void printLine(std::string_view line) {
  fmt::print("{}\n", line);
  std::fflush(stdout);
}

// "10s", or "300ms" below a whole second.
std::string formatLimit(std::chrono::milliseconds limit) {
  if (limit.count() % 1000 == 0) return fmt::format("{}s", limit.count() / 1000);
  return fmt::format("{}ms", limit.count());
}

}  // namespace

base::Status check(const std::string& keyPath) {
  if (auto s = checkKeys(keyPath); !s) return base::wrap(s.error(), "check keys error");
  if (auto s = checkOllama(); !s) return base::wrap(s.error(), "check ollama error");
  return {};
}

base::Status checkKeys(const std::string& keyPath) {
  // A file that cannot be examined counts as missing; why is not reported.
  const auto exists = crypto::fileExist(platform::joinPath(keyPath, crypto::kPublicKeyFileName));
  if (!exists || !*exists) {
    return base::failf(
        "keys not found in: {}, please register first or use the correct key-path", keyPath);
  }
  printLine(fmt::format("keys found in:  {}", keyPath));
  return {};
}

base::Status checkOllama() {
  if (auto s = isOllamaInstalled(); !s) return s;
  if (auto s = checkOllamaServer(); !s) return base::wrap(s.error(), "ollama server not running");
  return {};
}

base::Status isOllamaInstalled(std::chrono::milliseconds limit) {
  platform::RunOptions options;
  options.timeout = limit;
  options.newSession = true;
  auto run = platform::runProcess({"ollama", "--version"}, options);
  if (run && run->timedOut) {
    return base::failf("ollama not installed: `ollama --version` did not finish within {}",
                       formatLimit(limit));
  }
  if (!run || !run->ok()) return base::fail("ollama not installed");
  return {};
}

base::Status checkOllamaServer() {
  const ollama::Client client = ollama::NewClient();
  auto list = client.ListModels();
  if (!list) return base::wrap(list.error(), "list models error");
  for (const auto& model : list->models) {
    if (model.name == kModelName) return {};
  }
  printLine("Pulling model...");
  if (auto s = client.PullModel(kModelName); !s) return s;
  printLine("Model pulled");
  return {};
}

int checkAction(const Settings& settings) {
  printLine("Checking...");
  if (auto s = check(settings.keyPath); !s) {
    printLine(base::quoteOutside(s.error().text()));
    return 1;
  }
  printLine("Check Done");
  return 0;
}

}  // namespace cmd
