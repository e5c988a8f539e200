#include "base/time.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace base {
namespace {

TEST(Rfc3339, FormatKeepsOwnOffsetAndTrimsFraction) {
  struct Case {
    Time t;
    const char* nano;
    const char* whole;
  };
  const Case cases[] = {
      {Time{}, "0001-01-01T00:00:00Z", "0001-01-01T00:00:00Z"},
      {Time{0, 0, 0}, "1970-01-01T00:00:00Z", "1970-01-01T00:00:00Z"},
      // 2024-05-01T04:00:00Z shown at +08:00 with 120 ms.
      {Time{1714536000, 120000000, 8 * 3600}, "2024-05-01T12:00:00.12+08:00",
       "2024-05-01T12:00:00+08:00"},
      {Time{1714536000, 1, -(5 * 3600 + 30 * 60)}, "2024-04-30T22:30:00.000000001-05:30",
       "2024-04-30T22:30:00-05:30"},
      {Time{951782400, 999999999, 0}, "2000-02-29T00:00:00.999999999Z", "2000-02-29T00:00:00Z"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(formatRFC3339Nano(c.t), c.nano);
    EXPECT_EQ(formatRFC3339(c.t), c.whole);
  }
}

TEST(Rfc3339, ParseRoundTripsAndRejectsTrailingText) {
  for (const char* text : {"2024-05-01T12:00:00.12+08:00", "0001-01-01T00:00:00Z",
                           "2024-04-30T22:30:00.000000001-05:30", "1969-12-31T23:59:59Z"}) {
    auto t = parseRFC3339(text);
    ASSERT_TRUE(t) << text;
    EXPECT_EQ(formatRFC3339Nano(*t), text);
  }
  EXPECT_TRUE(parseRFC3339("0001-01-01T00:00:00Z")->isZero());
  for (const char* bad : {"", "2024-05-01T12:34:56+08:00\n", "2024-05-01 12:34:56Z",
                          "2024-13-01T00:00:00Z", "2023-02-29T00:00:00Z", "2024-05-01T12:34:56",
                          "2024-05-01T12:34:56.Z", "2024-05-01T12:34:56+0800"}) {
    EXPECT_FALSE(parseRFC3339(bad)) << bad;
  }
}

TEST(LocalTime, NowCarriesTheZoneOffset) {
  const char* old = std::getenv("TZ");
  std::string saved = old ? old : "";
  setenv("TZ", "Asia/Shanghai", 1);
  tzset();
  const Time t = nowLocal();
  EXPECT_EQ(t.offsetSeconds, 8 * 3600);
  EXPECT_TRUE(formatRFC3339(t).ends_with("+08:00"));
  if (old)
    setenv("TZ", saved.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
}

}  // namespace
}  // namespace base
