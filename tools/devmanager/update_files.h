// The update-server folder the reference manager can serve: the path after
// /reved/endpoint/v1/agentupdates/ names a file inside the folder, taken as
// it was sent (the agent sends escaped names, and the files carry those
// escaped names on disk, so nothing is decoded). Nothing outside the folder
// is ever served.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace devtools {

inline constexpr std::string_view kUpdatePrefix = "/reved/endpoint/v1/agentupdates/";

// The content type an update file is served with: application/json for the
// version records, text/plain for their signatures (".sig", Base64 text),
// application/octet-stream for everything else (never a content encoding:
// the agent unpacks the .gz files itself). Pure.
std::string_view updateContentType(std::string_view path);

// The path of a request target: an absolute-form target ("http://host/path",
// what a client sends to the server it takes for its HTTP proxy, RFC 9112
// section 3.2.2) gives its path ("/path"; "/" when it has none), any other
// target stays as it is. The query stays with the path. Pure.
std::string_view targetPath(std::string_view target);

// The lexical check of a requested relative path. Errors (refusals): "empty
// path", "absolute path", "empty, \".\" or \"..\" path element", "NUL in
// path", "backslash in path". Pure.
base::Status checkRelativePath(std::string_view rest);

// The absolute path of the file `rest` names under `rootReal` (the folder's
// own path with its links resolved), after the lexical check and with every
// link resolved: a link that leads outside the folder is refused ("outside
// the update folder"); a missing file is the file system's error. Thread-safe.
base::Result<std::string> resolveUpdateFile(const std::string& rootReal, std::string_view rest);

}  // namespace devtools
