#include "update/replace.h"

#include <chrono>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "platform/file_status.h"
#include "platform/files.h"
#include "platform/process.h"

namespace update {
namespace {

// Copies the executable when a hard link is impossible (a file system
// without links). The copy is flushed before it counts as a backup, and it
// is created afresh: an entry that appeared at the backup's name since it
// was cleared fails the swap rather than being written through.
base::Status backUp(const std::string& exePath, const std::string& oldPath, unsigned mode) {
  auto linked = platform::linkPath(exePath, oldPath);
  if (linked) return {};
  auto data = platform::readFile(exePath);
  if (!data) return base::fail(data.error());
  return platform::writeNewFile(oldPath, *data, mode, /*exactMode=*/true, /*sync=*/true);
}

// The mode bits for the new build: those of the executable it replaces, so
// that an update changes nothing about who may run the agent (whatever the
// process's umask), with the owner's execute bit, without which the agent
// could not start the file it wrote. Set-id bits are not carried over to
// bytes that came from the network.
base::Result<unsigned> newExecutableMode(const std::string& exePath) {
  auto st = platform::fileStatus(exePath);
  if (!st) return base::fail(st.error());
  return (st->mode & 0777) | 0100;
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
      return base::failf("killed after {}",
                         std::chrono::duration_cast<std::chrono::seconds>(timeout));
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

  auto mode = newExecutableMode(exePath);
  if (!mode) {
    result.swap = mode.error();
    return result;
  }
  // Whatever stands at the name (a left-over, or a link planted to have us
  // write through it) goes first; the new file is created afresh.
  (void)platform::removePath(newPath);
  if (auto st = platform::writeNewFile(newPath, bytes, *mode, /*exactMode=*/true, /*sync=*/true);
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

  if (auto st = backUp(exePath, oldPath, *mode); !st) {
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
