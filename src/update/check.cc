// One update run up to the install: the update folder, the "is a check due"
// decision with its check-time file, the probe and the next check time.
#include <random>

#include "base/log.h"
#include "platform/executable.h"
#include "platform/file_status.h"
#include "platform/files.h"
#include "update/state_file.h"
#include "update/update_settings.h"

namespace update {
namespace {

constexpr int64_t kSecondsPerHour = 3600;
// How far ahead a check lies when the check-time file cannot be trusted.
constexpr int64_t kUnreadableDelayHours = 1000;

base::Time plusHours(base::Time t, int64_t hours) {
  t.unixSeconds += hours * kSecondsPerHour;
  return t;
}

bool isLater(const base::Time& a, const base::Time& b) {
  return a.unixSeconds != b.unixSeconds ? a.unixSeconds > b.unixSeconds : a.nanos > b.nanos;
}

// The next check time from the check-time file: long past when there is no
// file, 1000 hours ahead when it cannot be read or is not exactly one time.
base::Time readNextCheck(const std::string& path, const base::Time& now) {
  // Only a small regular file: a FIFO planted there must not hold the loop.
  auto text = platform::readRegularFile(path, 4096);
  if (!text) {
    if (text.error().kind() == base::ErrorKind::kNotFound) return base::Time{};
    return plusHours(now, kUnreadableDelayHours);
  }
  auto t = base::parseRFC3339(*text);
  if (!t) return plusHours(now, kUnreadableDelayHours);
  return *t;
}

int64_t uniformUpTo(int64_t max) {
  if (max <= 0) return 0;
  thread_local std::mt19937_64 engine{std::random_device{}()};
  return std::uniform_int_distribution<int64_t>(0, max)(engine);
}

}  // namespace

base::Result<std::string> UpdateSettings::exePath() const {
  return seams.executablePath ? seams.executablePath() : platform::executablePath();
}

base::Time UpdateSettings::now() const { return seams.now ? seams.now() : base::nowLocal(); }

base::Status UpdateSettings::checkForUpdate() {
  auto exe = exePath();
  if (!exe) return base::fail(exe.error());
  const std::string exeDir = platform::dirName(*exe);
  const std::string exeName = platform::baseName(*exe);

  if (auto st = platform::mkdirAll(platform::joinPath(exeDir, Dir), 0755); !st) return st;

  if (CurrentVersion == "dev") return {};
  const std::string checkTimePath = platform::joinPath(exeDir, Dir + "cktime");
  const base::Time start = now();
  if (!ForceCheck && isLater(readNextCheck(checkTimePath, start), start)) return {};

  // Whoever may write in the executable's folder may put another build at
  // its path, or a link where the swap creates its files: an update there
  // would hand them the agent.
  auto folder = platform::fileStatus(exeDir);
  if (!folder) return base::fail(folder.error());
  if (auto why = unsafeFolderReason(exeDir, *folder, platform::effectiveUserId())) {
    return base::fail(*why);
  }

  // The swap needs to create files beside the executable; find out now,
  // before asking the server anything. The name is ours: whatever stands
  // there (a left-over, or a link planted to have us truncate its target)
  // goes first, and the probe is created afresh.
  const std::string probe = platform::joinPath(exeDir, "." + exeName + ".new");
  (void)platform::removePath(probe);
  if (auto st = platform::writeNewFile(probe, "", 0755); !st) return st;
  (void)platform::removePath(probe);

  const int64_t extra =
      seams.randomUpTo ? seams.randomUpTo(RandomizeTime) : uniformUpTo(RandomizeTime);
  const base::Time next = plusHours(start, CheckTime + extra);
  (void)platform::publishFile(checkTimePath, base::formatRFC3339(next), 0644);

  return installUpdate();
}

}  // namespace update
