#include "update/replace.h"

#include <chrono>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "platform/files.h"
#include "platform/process.h"

namespace update {
namespace {

// Copies the executable when a hard link is impossible (a file system
// without links). The copy is flushed before it counts as a backup.
base::Status backUp(const std::string& exePath, const std::string& oldPath) {
  auto linked = platform::linkPath(exePath, oldPath);
  if (linked) return {};
  auto data = platform::readFile(exePath);
  if (!data) return base::fail(data.error());
  return platform::writeFile(oldPath, *data, 0755, /*exactMode=*/false, /*sync=*/true);
}

}  // namespace

base::Status checkNewExecutableStarts(const std::string& path, std::chrono::milliseconds timeout) {
  platform::RunOptions options;
  options.captureStdout = true;
  options.timeout = timeout;
  auto run = platform::runProcess({path, "--help"}, options);
  if (!run) return base::fail(run.error());
  if (run->timedOut) {
    if (timeout % std::chrono::seconds(1) == std::chrono::milliseconds(0)) {
      return base::failf("killed after {}", std::chrono::duration_cast<std::chrono::seconds>(timeout));
    }
    return base::failf("killed after {}", timeout);
  }
  if (!run->ok()) return base::fail(run->statusText());
  if (run->output.find("Usage:") == std::string::npos ||
      run->output.find("zelk_agent [command]") == std::string::npos) {
    return base::fail("no usage text in its output");
  }
  return {};
}

SwapErrors replaceExecutable(const std::string& exePath, std::string_view bytes,
                             const SwapHooks& hooks) {
  const std::string dir = platform::dirName(exePath);
  const std::string name = platform::baseName(exePath);
  const std::string newPath = platform::joinPath(dir, "." + name + ".new");
  const std::string oldPath = platform::joinPath(dir, "." + name + ".old");
  SwapErrors result;
  auto stopAfter = [&](SwapStep step) {
    if (!hooks.afterStep) return false;
    auto st = hooks.afterStep(step);
    if (st) return false;
    result.swap = st.error();
    return true;
  };

  // A left-over file would keep its old mode bits through truncation; a fresh
  // one gets 0755 (less the umask) like every new build.
  (void)platform::removePath(newPath);
  if (auto st = platform::writeFile(newPath, bytes, 0755, /*exactMode=*/false, /*sync=*/true);
      !st) {
    // A half-written build on a full disk would keep it full until the next
    // run; nothing can use it.
    (void)platform::removePath(newPath);
    result.swap = st.error();
    return result;
  }
  if (stopAfter(SwapStep::kNewWritten)) return result;

  // A build that cannot even print its help would take the whole fleet down
  // with it after the restart; keep the running one instead.
  auto started = hooks.checkStarts ? hooks.checkStarts(newPath) : checkNewExecutableStarts(newPath);
  if (!started) {
    (void)platform::removePath(newPath);
    result.swap = base::Error("new executable failed to start: " + started.error().text());
    return result;
  }
  if (stopAfter(SwapStep::kNewStarted)) return result;

  (void)platform::removePath(oldPath);
  if (stopAfter(SwapStep::kOldCleared)) return result;

  if (auto st = backUp(exePath, oldPath); !st) {
    result.swap = st.error();
    return result;
  }
  if (stopAfter(SwapStep::kBackedUp)) return result;

  // rename(2) replaces the target in one step: the path never goes missing.
  if (auto st = platform::renamePath(newPath, exePath); !st) {
    result.swap = st.error();
    auto present = platform::fileExists(exePath);
    if (present && *present) {
      (void)platform::removePath(oldPath);
      return result;
    }
    if (auto back = platform::renamePath(oldPath, exePath); !back) result.repair = back.error();
    return result;
  }
  if (stopAfter(SwapStep::kRenamed)) return result;

  (void)platform::syncDir(dir);
  if (stopAfter(SwapStep::kDirSynced)) return result;

  (void)platform::removePath(oldPath);
  stopAfter(SwapStep::kBackupRemoved);
  return result;
}

}  // namespace update
