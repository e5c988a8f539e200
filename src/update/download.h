// The download rule that every update download follows.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "base/error.h"

namespace update {

// Caps on what an update run takes in. A body over its cap ends the
// transfer at once. Today's release executable is about 6 MB.
inline constexpr size_t kMaxRecordBytes = size_t{64} << 10;       // version record, its .sig
inline constexpr size_t kMaxUpdateFileBytes = size_t{256} << 20;  // patch, gzip executable
inline constexpr size_t kMaxExecutableBytes = size_t{256} << 20;  // patched or gunzipped result

// No byte for this long ends an update download: a silent server must not
// hold the update loop.
inline constexpr std::chrono::seconds kDownloadStall{60};
// The version record is a few hundred bytes: its whole download, connect
// included, ends after this long however the bytes trickle in.
inline constexpr std::chrono::seconds kVersionRecordTime{60};
// Any other update download ends after this long in all.
inline constexpr std::chrono::seconds kTransferTime{30 * 60};
// A download that averages less than kMinRate bytes a second over any
// kRateWindow ends: a server that trickles a byte a second must not hold
// the update loop either.
inline constexpr size_t kMinRate = 1024;
inline constexpr std::chrono::seconds kRateWindow{60};

struct DownloadLimits {
  std::chrono::seconds stall = kDownloadStall;
  std::chrono::seconds total = kTransferTime;  // 0 = no limit beyond the others
  size_t maxBytes = kMaxUpdateFileBytes;
  size_t minRate = kMinRate;  // 0 = no floor
  std::chrono::seconds rateWindow = kRateWindow;
};

// A replacement for the HTTP download: given a URL, the whole body or an error.
using RequesterFn = std::function<base::Result<std::string>(const std::string& url)>;

// GET `url` through the HTTP client with its defaults (redirects followed,
// never from https to http; gzip content encoding offered and removed) within
// `limits`, and returns the body. Errors: the client's transport errors
// unchanged (a stall, the total time, the speed floor and a body over
// limits.maxBytes included, each naming its limit), and "bad http status
// from <url>: <status line>" for any status other than 200. Thread-safe (one
// client per call).
base::Result<std::string> httpDownload(const std::string& url, const DownloadLimits& limits = {});

}  // namespace update
