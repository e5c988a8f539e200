#include "cmd/check.h"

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

// "10s", or "300ms" below a whole second.
std::string formatLimit(std::chrono::milliseconds limit) {
  if (limit.count() % 1000 == 0) return fmt::format("{}s", limit.count() / 1000);
  return fmt::format("{}ms", limit.count());
}

}  // namespace

base::Status check(const std::string& keyPath, base::Output& out) {
  if (auto s = checkKeys(keyPath, out); !s) return base::wrap(s.error(), "check keys error");
  if (auto s = checkOllama(out); !s) return base::wrap(s.error(), "check ollama error");
  return {};
}

base::Status checkKeys(const std::string& keyPath, base::Output& out) {
  // A file that cannot be examined counts as missing; why is not reported.
  const auto exists = crypto::fileExist(platform::joinPath(keyPath, crypto::kPublicKeyFileName));
  if (!exists || !*exists) {
    return base::failf("keys not found in: {}, please register first or use the correct key-path",
                       keyPath);
  }
  out.line(fmt::format("keys found in:  {}", keyPath));
  return {};
}

base::Status checkOllama(base::Output& out) {
  if (auto s = isOllamaInstalled(); !s) return s;
  if (auto s = checkOllamaServer(out); !s)
    return base::wrap(s.error(), "ollama server not running");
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

base::Status checkOllamaServer(base::Output& out) {
  const ollama::Client client = ollama::NewClient();
  auto list = client.ListModels();
  if (!list) return base::wrap(list.error(), "list models error");
  for (const auto& model : list->models) {
    if (model.name == kModelName) return {};
  }
  out.line("Pulling model...");
  if (auto s = client.PullModel(kModelName, out); !s) return s;
  out.line("Model pulled");
  return {};
}

int checkAction(const Settings& settings, base::Output& out) {
  out.line("Checking...");
  if (auto s = check(settings.keyPath, out); !s) {
    out.line(base::quoteOutside(s.error().text()));
    return 1;
  }
  out.line("Check Done");
  return 0;
}

}  // namespace cmd
