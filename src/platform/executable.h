// The running executable's path and the process image, behind one seam.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"

namespace platform {

// Call once from main with argc/argv, before any thread starts: records the
// arguments and the executable's path as the system gives it (not resolving
// symbolic links), made absolute against the working folder, "./" dropped.
void initProcessInfo(int argc, char** argv);

// The path recorded by initProcessInfo; error "cannot find executable path"
// when it could not be determined.
base::Result<std::string> executablePath();

// The process's arguments as it received them (argv[0] included).
const std::vector<std::string>& processArgs();

// Replaces the process image (execve) with `path`, the given arguments and a
// copy of the current environment; the new image inherits no descriptor but
// the standard streams, and the calling thread's signal mask with the
// pending signals (see beginImageReplacement). Returns only on failure.
base::Error execReplace(const std::string& path, const std::vector<std::string>& args);

// Flushes stdout and stderr and ends the process at once with `status`,
// without running static destructors under the feet of other threads.
[[noreturn]] void exitNow(int status);

}  // namespace platform
