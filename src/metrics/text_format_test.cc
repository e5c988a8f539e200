// The text exposition format as a scraper reads it: escaping, numbers, and
// the lines of each metric type.
#include "metrics/text_format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace metrics {
namespace {

TEST(TextFormat, EscapesLabelValuesAndHelp) {
  struct Case {
    std::string in, label, help;
  };
  // Each input is checked against both escapers. The label column adds the double quote to what
  // HELP text escapes, and the "\\n literal" row shows an existing backslash doubled rather than
  // read as an escape.
  const Case cases[] = {
      {"plain 1.0", "plain 1.0", "plain 1.0"},
      {R"(C:\dir)", R"(C:\\dir)", R"(C:\\dir)"},
      {"say \"hi\"", R"(say \"hi\")", "say \"hi\""},  // HELP keeps quotes
      {"two\nlines", R"(two\nlines)", R"(two\nlines)"},
      {"\\n literal", R"(\\n literal)", R"(\\n literal)"},
      {"tab\tand ü", "tab\tand ü", "tab\tand ü"},  // only the three are escaped
      {"", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(escapeLabelValue(c.in), c.label) << c.in;
    EXPECT_EQ(escapeHelp(c.in), c.help) << c.in;
  }
}

TEST(TextFormat, FormatsValues) {
  // Whole values up to 2^53 print as plain digits even when large, such as a Unix time. 1e20 lies
  // past that bound and takes fmt's shortest form, and 1.25e-7 shows that form's two-digit
  // exponent.
  const std::pair<double, std::string> cases[] = {
      {0, "0"},
      {1, "1"},
      {127, "127"},
      {-3, "-3"},
      {0.5, "0.5"},
      {0.1, "0.1"},
      {1.25e-7, "1.25e-07"},
      {1765986212.25, "1765986212.25"},
      {1765986212, "1765986212"},
      {9007199254740992.0, "9007199254740992"},
      {1e20, "1e+20"},
      {std::numeric_limits<double>::infinity(), "+Inf"},
      {-std::numeric_limits<double>::infinity(), "-Inf"},
      {std::nan(""), "NaN"},
  };
  for (const auto& [v, text] : cases) EXPECT_EQ(formatValue(v), text) << text;
}

// A digit may not lead a name, '-' and '.' are never allowed, and ':' is refused only in label
// names.
TEST(TextFormat, ChecksNames) {
  EXPECT_TRUE(validName("zelk_agent_heartbeats_total"));
  EXPECT_TRUE(validName("job:rate5m"));
  EXPECT_TRUE(validName("_x9"));
  EXPECT_FALSE(validName(""));
  EXPECT_FALSE(validName("9lives"));
  EXPECT_FALSE(validName("a-b"));
  EXPECT_FALSE(validName("a.b"));
  EXPECT_TRUE(validName("outcome", /*label=*/true));
  EXPECT_FALSE(validName("a:b", /*label=*/true));
}

TEST(TextFormat, RendersFamilies) {
  struct Case {
    const char* what;
    Family family;
    std::string text;
  };
  // Expected texts are escaped twice, first by the format and then by C++: the label value a"b
  // appears on the line as a\"b and is written a\\\"b inside the literal.
  const Case cases[] = {
      {"a counter without labels",
       {"x_total", "Things.", Type::kCounter, {{"", {}, 3}}},
       "# HELP x_total Things.\n# TYPE x_total counter\nx_total 3\n"},
      {"children of one family, labels in their order, values escaped",
       {"x_total",
        "Things by \"kind\".",
        Type::kCounter,
        {{"", {{"kind", "a\"b"}, {"at", "c:\\d"}}, 1}, {"", {{"kind", "new\nline"}}, 0}}},
       "# HELP x_total Things by \"kind\".\n# TYPE x_total counter\n"
       "x_total{kind=\"a\\\"b\",at=\"c:\\\\d\"} 1\n"
       "x_total{kind=\"new\\nline\"} 0\n"},
      {"a gauge with a fraction",
       {"x_seconds", "When.\nTwo lines.", Type::kGauge, {{"", {}, 1.5}}},
       "# HELP x_seconds When.\\nTwo lines.\n# TYPE x_seconds gauge\nx_seconds 1.5\n"},
      {"a family with no samples keeps its HELP and TYPE",
       {"x", "Nothing yet.", Type::kGauge, {}},
       "# HELP x Nothing yet.\n# TYPE x gauge\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(renderFamily(c.family), c.text) << c.what;
}

TEST(TextFormat, HistogramBucketsAreCumulativeAndEndInInf) {
  struct Case {
    const char* what;
    Labels labels;
    std::vector<double> bounds;
    std::vector<uint64_t> counts;
    double sum;
    std::string text;
  };
  // Counts are given per bucket, while the rendered buckets are running totals. The third case
  // shows "le" appended after the child's labels and left off _sum and _count.
  const Case cases[] = {
      {"empty",
       {},
       {0.5, 1},
       {0, 0, 0},
       0,
       "h_bucket{le=\"0.5\"} 0\nh_bucket{le=\"1\"} 0\nh_bucket{le=\"+Inf\"} 0\n"
       "h_sum 0\nh_count 0\n"},
      {"counts add up; +Inf equals the count; past the last bound counts only there",
       {},
       {0.5, 1, 2.5},
       {1, 0, 2, 3},
       27.75,
       "h_bucket{le=\"0.5\"} 1\nh_bucket{le=\"1\"} 1\nh_bucket{le=\"2.5\"} 3\n"
       "h_bucket{le=\"+Inf\"} 6\nh_sum 27.75\nh_count 6\n"},
      {"the child's labels come first, le last; _sum and _count carry them without le",
       {{"operation", "pull"}},
       {1},
       {2, 1},
       3.5,
       "h_bucket{operation=\"pull\",le=\"1\"} 2\nh_bucket{operation=\"pull\",le=\"+Inf\"} 3\n"
       "h_sum{operation=\"pull\"} 3.5\nh_count{operation=\"pull\"} 3\n"},
  };
  for (const Case& c : cases) {
    // Every case shares the same two header lines, so only the sample lines differ between cases.
    Family f{"h", "H.", Type::kHistogram, histogramSamples(c.labels, c.bounds, c.counts, c.sum)};
    EXPECT_EQ(renderFamily(f), "# HELP h H.\n# TYPE h histogram\n" + c.text) << c.what;
  }
}

}  // namespace
}  // namespace metrics
