// The download rule that every update download follows.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "base/error.h"

namespace update {

// Upper bound of any update download (version record, patch, executable).
inline constexpr size_t kMaxDownloadBytes = size_t{1} << 30;

// No byte for this long ends an update download: a silent server must not
// hold the update loop.
inline constexpr std::chrono::seconds kDownloadStall{60};
// The version record is a few hundred bytes: its whole download, connect
// included, ends after this long however the bytes trickle in.
inline constexpr std::chrono::seconds kVersionRecordTime{60};

struct DownloadLimits {
  std::chrono::seconds stall = kDownloadStall;
  std::chrono::seconds total{0};  // 0 = no limit beyond the stall
  size_t maxBytes = kMaxDownloadBytes;
};

// A replacement for the HTTP download: given a URL, the whole body or an error.
using RequesterFn = std::function<base::Result<std::string>(const std::string& url)>;

// GET `url` through the HTTP client with its defaults (redirects followed,
// never from https to http; gzip content encoding offered and removed) within
// `limits`, and returns the body. Errors: the client's transport errors
// unchanged (a stall, the total time and a body over limits.maxBytes
// included), and "bad http status from <url>: <status line>" for any status
// other than 200. Thread-safe (one client per call).
base::Result<std::string> httpDownload(const std::string& url, const DownloadLimits& limits = {});

}  // namespace update
