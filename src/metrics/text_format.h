// The Prometheus text exposition format, version 0.0.4: what a scraper reads
// from GET /metrics. Pure functions over snapshots of metric values; the live
// metrics (registry.h) take the snapshots.
//
// The format (https://prometheus.io/docs/instrumenting/exposition_formats/,
// "Text format details"): one "# HELP name text" and one "# TYPE name type"
// line per family, then one line per sample, "name{label="value",...} value",
// every line ending in '\n'. In HELP text a backslash and a line feed are
// written as \\ and \n; in a label value also a double quote, as \". A
// histogram's samples are name_bucket{le="<bound>"} (cumulative counts, the
// last bound "+Inf" and equal to the count), name_sum and name_count.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace metrics {

inline constexpr std::string_view kContentType = "text/plain; version=0.0.4; charset=utf-8";

enum class Type { kCounter, kGauge, kHistogram };

using Labels = std::vector<std::pair<std::string, std::string>>;

struct Sample {
  std::string suffix;  // added to the family's name: "", "_bucket", "_sum", "_count"
  Labels labels;
  double value = 0;
};

struct Family {
  std::string name;
  std::string help;
  Type type = Type::kGauge;
  std::vector<Sample> samples;
};

// The family's lines in the text format; a family without samples still has
// its HELP and TYPE lines. Pure.
std::string renderFamily(const Family& family);

// A label value as written between the quotes. Pure.
std::string escapeLabelValue(std::string_view value);

// HELP text as written after the name. Pure.
std::string escapeHelp(std::string_view help);

// A sample value: integers in plain digits (up to 2^53), others in the
// shortest form that reads back exactly, "+Inf", "-Inf", "NaN". Pure.
std::string formatValue(double value);

// The samples of one histogram child: a bucket per bound (bounds ascending,
// `counts[i]` the observations in (bounds[i-1], bounds[i]], with one more
// count past the last bound), then "+Inf", _sum and _count. `labels` come
// first on each line, "le" last. Pure.
std::vector<Sample> histogramSamples(const Labels& labels, const std::vector<double>& bounds,
                                     const std::vector<uint64_t>& counts, double sum);

// Whether a name is a valid metric (or, with `label` set, label) name:
// [a-zA-Z_:][a-zA-Z0-9_:]* (no ':' in a label name). Pure.
bool validName(std::string_view name, bool label = false);

}  // namespace metrics
