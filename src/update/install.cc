// The install half of an update run: version record, patch route, full
// route, digest check and the swap.
#include <cstring>

#include "base/build_config.h"
#include "base/log.h"
#include "base/outside_text.h"
#include "crypto/digest.h"
#include "platform/files.h"
#include "update/gzip.h"
#include "update/patch.h"
#include "update/probation.h"
#include "update/quote.h"
#include "update/update_settings.h"
#include "update/url_escape.h"

namespace update {
namespace {

// Text of every digest failure from either route, so a full download with the wrong digest also
// reports "after patch"; installUpdate tells these apart by the kind that hashMismatch sets, not
// by this text.
constexpr std::string_view kHashMismatch = "new file hash mismatch after patch";

// Compares the raw SHA-256 bytes; an expected value of any other length never matches.
bool digestMatches(std::string_view data, const std::string& expected) {
  const auto digest = crypto::sha256(data);
  return expected.size() == digest.size() &&
         std::memcmp(digest.data(), expected.data(), digest.size()) == 0;
}

tl::unexpected<base::Error> hashMismatch() {
  return base::fail(std::string(kHashMismatch), base::ErrorKind::kDigestMismatch);
}

// Goes by kind alone: a download error that merely carries the same words stays an ordinary
// failure of its route.
bool isHashMismatch(const base::Error& e) { return e.kind() == base::ErrorKind::kDigestMismatch; }

}  // namespace

// A set Requester takes the whole request and no limit below applies. Otherwise each positive seam
// overrides its limit. A total is replaced only when it equals the matching named constant: with
// versionRecordTime at 2 s, the record download gets a 2 s total, while any other total passes
// through unchanged.
base::Result<std::string> UpdateSettings::download(const std::string& url,
                                                   DownloadLimits limits) const {
  if (Requester) return Requester(url);
  if (seams.downloadStall.count() > 0) limits.stall = seams.downloadStall;
  if (limits.total == kVersionRecordTime && seams.versionRecordTime.count() > 0) {
    limits.total = seams.versionRecordTime;
  } else if (limits.total == kTransferTime && seams.transferTime.count() > 0) {
    limits.total = seams.transferTime;
  }
  if (seams.rateWindow.count() > 0) limits.rateWindow = seams.rateWindow;
  return httpDownload(url, limits);
}

size_t UpdateSettings::maxExecutableBytes() const {
  return seams.maxExecutableBytes > 0 ? seams.maxExecutableBytes : kMaxExecutableBytes;
}

std::string UpdateSettings::platformKey() const {
  return seams.platform.empty() ? std::string(buildcfg::kPlatform) : seams.platform;
}

// Decodes the record into Info and yields whether its Version differs from CurrentVersion; an
// equal version yields false, not an error.
base::Result<bool> UpdateSettings::fetchVersionInfo() {
  // With ApiURL ".../u/", command zelk-agent and platform darwin-amd64, this is
  // ".../u/zelk-agent/darwin-amd64.json".
  const std::string url =
      ApiURL + queryEscape(CmdName) + "/" + queryEscape(platformKey()) + ".json";
  // The record has its own total time and a byte cap (65536 in the tests), apart from the build
  // downloads.
  auto body = download(url, {.total = kVersionRecordTime, .maxBytes = kMaxRecordBytes});
  if (!body) return base::fail(body.error());
  if (!RecordKey.empty()) {
    if (auto st = authenticateRecord(url, *body); !st) return base::fail(st.error());
  }
  // A member that this record lacks must not be filled from an earlier one.
  Info = {};
  if (auto st = decodeVersionInfo(*body, Info); !st) return base::fail(st.error());
  if (Info.Sha256.size() != 32) return base::fail("bad cmd hash in info");
  return Info.Version != CurrentVersion;
}

base::Result<std::string> UpdateSettings::patchedBinary(std::string_view old) {
  // For 1.0 to 2.0 this appends "zelk-agent/1.0/2.0/darwin-amd64" to DiffURL; with DiffURL empty,
  // the bare path is still requested.
  const std::string url = DiffURL + queryEscape(CmdName) + "/" + queryEscape(CurrentVersion) + "/" +
                          queryEscape(Info.Version) + "/" + queryEscape(platformKey());
  auto patch = download(url);
  if (!patch) return base::fail(patch.error());
  // The result is capped at maxExecutableBytes; a larger size fails here and sends installUpdate
  // to the full route.
  auto binary = applyPatch(old, *patch, maxExecutableBytes());
  if (!binary) return base::fail(binary.error());
  if (!digestMatches(*binary, Info.Sha256)) return hashMismatch();
  return binary;
}

base::Result<std::string> UpdateSettings::fullBinary() {
  const std::string url = BinURL + queryEscape(CmdName) + "/" + queryEscape(Info.Version) + "/" +
                          queryEscape(platformKey()) + ".gz";
  auto body = download(url);
  if (!body) return base::fail(body.error());
  auto binary = gunzip(*body, maxExecutableBytes());
  // The compressed body is emptied once inflated, so it and the build are not both held through
  // the digest check and the swap.
  body->clear();
  body->shrink_to_fit();
  if (!binary) return base::fail(binary.error());
  if (!digestMatches(*binary, Info.Sha256)) return hashMismatch();
  return binary;
}

// Returns true only when the remembered rolled-back version equals the offered one and the offer
// differs from the running build.
bool UpdateSettings::skipBadVersion(const std::string& exe, bool differs) const {
  const ProbationFiles files(platform::joinPath(platform::dirName(exe), Dir));
  auto bad = files.badVersion();
  if (!bad) return false;
  if (Info.Version != *bad) {
    // The server has moved on: a later offer of the bad version is a new
    // decision of its operators.
    files.forgetBad();
    return false;
  }
  if (!differs) return false;  // put back by hand: nothing to install anyway
  base::logf("Update skipped: version {} was rolled back on this machine (remembered in {})",
             base::quoteOutside(Info.Version), files.badVersionPath());
  return true;
}

// Keeps a copy of the running build and writes the new from→to state with zero starts. *previous
// receives the state text found before, so installUpdate can put it back if the swap fails.
base::Status UpdateSettings::beginProbation(const std::string& exe, const std::string& source,
                                            std::optional<std::string>* previous) {
  const std::string folder = platform::joinPath(platform::dirName(exe), Dir);
  if (auto st = platform::mkdirAll(folder, 0755); !st) {
    return base::wrap(st.error(), "keeping the running build");
  }
  const ProbationFiles files(folder);
  auto current = files.readState();
  if (current) *previous = formatProbation(*current);
  // A running build that is on probation itself has proved nothing yet:
  // the build kept before it stays the one to go back to.
  auto kept = platform::fileExists(files.keptBuildPath());
  // Example: with state 1.0→2.0, 2.0 running, a kept build present and 3.0 offered, the kept 1.0
  // build stays and the state becomes 1.0→3.0. A failed existence check counts as no kept build.
  const bool keepEarlier = current && current->to == CurrentVersion && kept && *kept;
  if (!keepEarlier) {
    if (auto st = files.keepBuild(source); !st) {
      return base::wrap(st.error(), "keeping the running build");
    }
  }
  const ProbationState next{.from = keepEarlier ? current->from : CurrentVersion,
                            .to = Info.Version,
                            .sinceUnix = now().unixSeconds,
                            .starts = 0};
  if (auto st = files.writeState(next); !st) {
    return base::wrap(st.error(), "keeping the running build");
  }
  return {};
}

// Order: record, bad-version check, reading the source, patch route, full route, probation mark,
// swap. A patch-route error is only logged; the run's error is the full route's.
base::Status UpdateSettings::installUpdate() {
  auto exe = exePath();
  if (!exe) return base::fail(exe.error());
  // The patch applies to the file the link points to; the swap replaces
  // the link itself.
  auto resolved = platform::resolveLinks(*exe);
  const std::string source = resolved ? *resolved : *exe;

  auto differs = fetchVersionInfo();
  if (!differs) return base::fail(differs.error());
  // Runs before the version comparison, so a stale bad-version mark is forgotten even on runs with
  // nothing to install.
  if (Probation && skipBadVersion(*exe, *differs)) return {};
  if (!*differs) return {};

  auto old = platform::readFile(source);
  if (!old) return base::fail(old.error());

  auto binary = patchedBinary(*old);
  old->clear();
  old->shrink_to_fit();
  if (!binary) {
    if (isHashMismatch(binary.error())) {
      base::logMsg("update: hash mismatch from patched binary");
    } else if (!DiffURL.empty()) {
      base::logf("update: patching binary, {}", base::quoteOutside(binary.error().text()));
    }
    binary = fullBinary();
    if (!binary) {
      if (isHashMismatch(binary.error())) {
        base::logMsg("update: hash mismatch from full binary");
      } else {
        base::logf("update: fetching full binary, {}", base::quoteOutside(binary.error().text()));
      }
      return base::fail(binary.error());
    }
  }

  // Marked before the swap: the new build, once in place, always starts on
  // probation. A mark left by a swap that failed names a version that is
  // not running, and the next start drops it.
  std::optional<std::string> previousState;
  if (Probation) {
    if (auto st = beginProbation(*exe, source, &previousState); !st) return st;
  }
  SwapErrors swapped = replaceExecutable(*exe, *binary, seams.swap);
  // A failed swap or repair puts back the state text from before, or removes the new state if
  // there was none. Errors from this step are ignored.
  if (Probation && (swapped.swap || swapped.repair)) {
    const std::string statePath =
        ProbationFiles(platform::joinPath(platform::dirName(*exe), Dir)).statePath();
    if (previousState) {
      (void)platform::publishFile(statePath, *previousState, 0644);
    } else {
      (void)platform::removePath(statePath);
    }
  }
  if (swapped.repair) {
    // Both texts are quoted; when only the repair failed, the swap part is an empty pair of
    // quotes.
    return base::failf("update and recovery errors: {} {}",
                       quoteEscapingControls(swapped.swap ? swapped.swap->text() : ""),
                       quoteEscapingControls(swapped.repair->text()));
  }
  if (swapped.swap) return base::fail(*swapped.swap);
  if (OnSuccessfulUpdate) OnSuccessfulUpdate();
  return {};
}

}  // namespace update
