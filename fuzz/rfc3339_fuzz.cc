// Points in time as the manager and the model server write them: what
// parses writes back as the same time, and every time in years 0000-9999
// (built from the bytes) survives being written and read.
#include <cstring>

#include "base/time.h"
#include "fuzz_util.h"

namespace {

void checkRoundTrip(const base::Time& t) {
  auto back = base::parseRFC3339(base::formatRFC3339Nano(t));
  FUZZ_CHECK(back.has_value() && *back == t);
  base::Time whole = t;
  whole.nanos = 0;
  auto seconds = base::parseRFC3339(base::formatRFC3339(t));
  FUZZ_CHECK(seconds.has_value() && *seconds == whole);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = fuzz::asText(data, size);
  if (auto t = base::parseRFC3339(text)) {
    FUZZ_CHECK(t->nanos >= 0 && t->nanos < 1000000000);
    checkRoundTrip(*t);
  } else {
    FUZZ_CHECK(t.error().text().starts_with("parsing time \""));
  }

  if (size >= 16) {
    constexpr int64_t kFirst = -62167219200;  // 0000-01-01T00:00:00Z
    constexpr int64_t kLast = 253402300799;   // 9999-12-31T23:59:59Z
    uint64_t a, b;
    std::memcpy(&a, data, 8);
    std::memcpy(&b, data + 8, 8);
    base::Time t;
    const int64_t local = kFirst + static_cast<int64_t>(a % uint64_t(kLast - kFirst + 1));
    t.nanos = static_cast<int32_t>(b % 1000000000);
    t.offsetSeconds = (static_cast<int32_t>((b >> 32) % (2 * 1440 - 1)) - 1439) * 60;
    t.unixSeconds = local - t.offsetSeconds;
    checkRoundTrip(t);
  }
  return 0;
}
