// Memory figures of a process, for tests that bound what a piece of work
// may take. Linux only (/proc); elsewhere the figures are -1.
#pragma once

#include <functional>
#include <string>

namespace testsupport {

// Memory figures say little under a sanitizer's allocator; tests leave them
// out there.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kSanitizedBuild = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
inline constexpr bool kSanitizedBuild = true;
#else
inline constexpr bool kSanitizedBuild = false;
#endif
#else
inline constexpr bool kSanitizedBuild = false;
#endif

// A field of /proc/PID/status in KiB ("VmHWM:", "VmRSS:"), or -1.
long procStatusKb(int pid, const std::string& key);

// How far the test process's peak resident memory (VmHWM, in KiB) grew
// while `fn` ran. The peak is reset first where the kernel allows it, so
// that the figure is what `fn` touched. Not thread-safe: the figure is the
// whole process's.
long peakGrowthKb(const std::function<void()>& fn);

}  // namespace testsupport
