// The update settings record and one update run: check whether the update
// server offers another build, obtain and verify it, swap it in and hand over
// to the success hook.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "base/error.h"
#include "base/time.h"
#include "update/download.h"
#include "update/replace.h"
#include "update/version_info.h"

namespace update {

// Side effects that tests replace. Empty members mean the real thing.
struct UpdateSeams {
  std::function<base::Result<std::string>()> executablePath;  // platform::executablePath
  std::function<base::Time()> now;                            // base::nowLocal
  std::function<int64_t(int64_t max)> randomUpTo;             // uniform in 0..max
  SwapHooks swap;                                             // see replaceExecutable
  std::string platform;                       // the platform key; empty: the build's own
  std::chrono::seconds downloadStall{0};      // 0: kDownloadStall
  std::chrono::seconds versionRecordTime{0};  // 0: kVersionRecordTime
  std::chrono::seconds transferTime{0};       // 0: kTransferTime
  std::chrono::seconds rateWindow{0};         // 0: kRateWindow
  size_t maxExecutableBytes = 0;              // 0: kMaxExecutableBytes
};

struct UpdateSettings {
  std::string CurrentVersion;  // the running build; "dev" turns updating off
  std::string ApiURL;          // base URL of the version records
  std::string CmdName;         // the program's name on the update server
  std::string BinURL;          // base URL of the full executables
  std::string DiffURL;         // base URL of the patches; may be empty
  std::string Dir;             // update folder, relative to the executable's folder
  bool ForceCheck = false;     // check on every run, whatever the check-time file says
  int64_t CheckTime = 0;       // hours from one run to the next check
  int64_t RandomizeTime = 0;   // upper bound of a random extra, hours
  RequesterFn Requester;       // replaces the HTTP download when set
  VersionInfo Info;            // the version record last read
  // DER SubjectPublicKeyInfo of the Ed25519 release key. When set, a version
  // record counts only with a valid signature beside it ("<record URL>.sig"),
  // before its optional Expires time, signed for this platform and CmdName,
  // and issued no earlier than the newest record seen before (kept in the
  // file "issued" of the update folder); empty: records are taken unsigned.
  std::string RecordKey;
  std::function<void()> OnSuccessfulUpdate;  // called once a new executable is in place
  // Keep the build an install replaces in the update folder and put the
  // new one on probation (update/probation.h); skip a record that offers
  // the version last rolled back. Off: the replaced build is deleted.
  bool Probation = false;

  UpdateSeams seams;

  // One update run: creates the update folder (0755); unless the version is
  // "dev", and when ForceCheck is set or the check-time file says a check is
  // due, probes that ".<exe>.new" can be created beside the executable,
  // writes the next check time and runs installUpdate. Refuses to go on
  // (before the probe) when the executable's folder belongs to another user
  // than this process's or root, or is writable by its group or others.
  // Errors: the file system's error for the update folder, the executable's
  // folder or the probe, the refusal ("folder <dir> of the executable ..."),
  // "cannot find executable path", and installUpdate's errors. Not
  // thread-safe: one run at a time.
  base::Status checkForUpdate();

  // Reads the version record (from scratch: nothing of the previous run's
  // record is kept) and, with a RecordKey, checks its signature, expiry and
  // origin, and keeps its Issued time when it is the newest seen;
  // when it names another version than
  // CurrentVersion, builds the new executable from a patch (or, failing
  // that, from the full gzip download), checks its SHA-256 digest, swaps it
  // in with replaceExecutable and calls OnSuccessfulUpdate. Logs the patch
  // and full-route failures. Every download follows the limits of
  // download.h: the version record is capped at kMaxRecordBytes, the patch
  // and the gzip file at kMaxUpdateFileBytes, the executable they give at
  // kMaxExecutableBytes, and each transfer has the stall, total-time and
  // speed-floor limits; a patch that breaks one is a failure of the patch
  // route. Errors: download and JSON errors of the version
  // record, the signature and expiry errors ("version record signature: ...",
  // "version record Expires: ...", "version record expired at <time>"), the
  // origin errors (see checkRecordOrigin and checkNotOlder, "version record
  // Issued: ...", "newest Issued seen: ...", "keeping the newest Issued
  // seen: ..."),
  // "bad cmd hash in info", the source file's read error, the full
  // route's error or "new file hash mismatch after patch", the swap error, or
  // "update and recovery errors: %q %q". With Probation, a record offering
  // the version remembered as bad is skipped (one log line, no error), and
  // one offering any other version forgets it; before the swap the running
  // build is kept and the new one marked as on probation, and a failure to
  // do either is an error ("keeping the running build: ...") that leaves
  // the executable alone. Not thread-safe.
  base::Status installUpdate();

 private:
  // The update download rule; Requester when set. The total limit of the
  // small files (kVersionRecordTime: version record, signature) is
  // shortened by seams.versionRecordTime, that of the others by
  // seams.transferTime; the stall limit by seams.downloadStall, the speed
  // floor's window by seams.rateWindow.
  base::Result<std::string> download(const std::string& url, DownloadLimits limits = {}) const;
  base::Result<std::string> exePath() const;
  size_t maxExecutableBytes() const;
  base::Time now() const;
  std::string platformKey() const;
  // Fills Info; true when it names another version than the running one.
  base::Result<bool> fetchVersionInfo();
  // The signature, expiry and origin checks of a record fetched from
  // `recordUrl`; keeps its Issued time when it is the newest seen.
  base::Status authenticateRecord(const std::string& recordUrl, std::string_view record);
  base::Result<std::string> patchedBinary(std::string_view old);
  // With Probation: true when the record offers the version remembered as
  // bad (logged); forgets it when the record offers another.
  bool skipBadVersion(const std::string& exe, bool differs) const;
  // With Probation: keeps the running build (the file at `source`, the
  // executable's path with links resolved) and marks Info.Version as on
  // probation. The state it replaces, if any, is put in `previous`.
  base::Status beginProbation(const std::string& exe, const std::string& source,
                              std::optional<std::string>* previous);
  base::Result<std::string> fullBinary();
};

}  // namespace update
