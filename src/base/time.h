// Points in time that keep their own UTC offset, as the wire format needs:
// a time taken from the local clock is written with the local offset, a time
// read as UTC is written back with "Z".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace base {

struct Time {
  // Seconds since 1970-01-01T00:00:00Z; the default is the zero time
  // 0001-01-01T00:00:00Z.
  int64_t unixSeconds = kZeroUnixSeconds;
  int32_t nanos = 0;          // 0..999,999,999
  int32_t offsetSeconds = 0;  // east of UTC

  static constexpr int64_t kZeroUnixSeconds = -62135596800;

  bool isZero() const { return unixSeconds == kZeroUnixSeconds && nanos == 0; }
  friend bool operator==(const Time&, const Time&) = default;
};

// The local clock now, with the local UTC offset from the C library
// (localtime_r), so TZ is honoured. Thread-safe.
Time nowLocal();

// Whole Unix seconds of the local clock now. Thread-safe.
int64_t unixNow();

// RFC 3339 in the time's own offset with up to nine fraction digits, trailing
// zeros dropped, "Z" for offset zero: 2024-05-01T12:00:00.12+08:00.
std::string formatRFC3339Nano(const Time& t);

// RFC 3339 with whole seconds: 2024-05-01T12:34:56+08:00.
std::string formatRFC3339(const Time& t);

// Parses an RFC 3339 text (fraction optional, "Z" or ±hh:mm). The whole text
// must be the time: trailing bytes are an error.
Result<Time> parseRFC3339(std::string_view text);

// "YYYY/MM/DD HH:MM:SS" of the local clock, the log prefix (without the space).
std::string localLogStamp();

}  // namespace base
