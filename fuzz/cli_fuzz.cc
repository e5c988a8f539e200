// The command line: the bytes split at NUL into arguments, run against the
// program's own command tree with actions that do nothing, the output going
// to string streams.
#include <sstream>

#include "cli/execute.h"
#include "cmd/cli_root.h"
#include "fuzz_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> args;
  if (size > 0) args = fuzz::splitAt(fuzz::asText(data, size), '\0');

  cmd::Settings settings{"/default/keys", "https://mgr.test/reved/endpoint", ""};
  int actionsRun = 0;
  const auto noop = [&actionsRun](const cmd::Settings&) {
    ++actionsRun;
    return 0;
  };
  auto root = cmd::buildRootCommand(settings, {noop, noop, noop});
  std::ostringstream out, err;
  const int status = cli::execute(*root, args, out, err);

  FUZZ_CHECK(status == 0 || status == 1);
  FUZZ_CHECK(actionsRun <= 1);
  if (actionsRun == 1) FUZZ_CHECK(status == 0);
  // An error is always explained: on the error stream, and once more as a
  // line on the output.
  if (status == 1) {
    FUZZ_CHECK(err.str().starts_with("Error: "));
    FUZZ_CHECK(!out.str().empty() && out.str().back() == '\n');
  }
  return 0;
}
