// The download rule that every update download follows.
#pragma once

#include <functional>
#include <string>

#include "base/error.h"

namespace update {

// Upper bound of any update download (version record, patch, executable).
inline constexpr size_t kMaxDownloadBytes = size_t{1} << 30;

// A replacement for the HTTP download: given a URL, the whole body or an error.
using RequesterFn = std::function<base::Result<std::string>(const std::string& url)>;

// GET `url` through the HTTP client with its defaults (redirects followed,
// gzip content encoding offered and removed, no time limit) and returns the
// body. Errors: the client's transport errors unchanged (a body over
// `maxBytes` included), and "bad http status from <url>: <status
// line>" for any status other than 200. Thread-safe (one client per call).
base::Result<std::string> httpDownload(const std::string& url, size_t maxBytes = kMaxDownloadBytes);

}  // namespace update
