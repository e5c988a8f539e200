/*
 * Renders metric families as lines of the text exposition format. renderFamily writes the HELP and
 * TYPE header and then one line per sample, joining the family name with the sample's suffix,
 * passing the labels through appendLabels and the value through formatValue. histogramSamples
 * builds the bucket, sum and count samples that a histogram family carries. The escapers and the
 * name check are free functions that keep no state between calls.
 */
#include "metrics/text_format.h"

#include <cassert>
#include <cmath>

#include <fmt/format.h>

namespace metrics {
namespace {

// An empty label list writes nothing, so a sample without labels reads "name value" with no "{}".
// Pairs keep their given order; only the values are escaped, and the names are written as given.
void appendLabels(std::string& out, const Labels& labels) {
  if (labels.empty()) return;
  out += '{';
  for (size_t i = 0; i < labels.size(); ++i) {
    if (i > 0) out += ',';
    out += labels[i].first;
    out += "=\"";
    out += escapeLabelValue(labels[i].second);
    out += '"';
  }
  out += '}';
}

const char* typeName(Type t) {
  switch (t) {
    case Type::kCounter: return "counter";
    case Type::kGauge: return "gauge";
    case Type::kHistogram: return "histogram";
  }
  return "untyped";
}

}  // namespace

// Any byte other than the three escaped ones passes through unchanged, tabs and UTF-8 bytes
// included, so the result is never shorter than the input.
std::string escapeLabelValue(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (char c : value) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\n': out += "\\n"; break;
      default: out += c;
    }
  }
  return out;
}

std::string escapeHelp(std::string_view help) {
  std::string out;
  out.reserve(help.size());
  for (char c : help) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      default: out += c;
    }
  }
  return out;
}

std::string formatValue(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  // Counts and Unix times are whole numbers: plain digits read best (fmt's
  // shortest form would write 1e+16).
  if (v == std::trunc(v) && std::fabs(v) <= 9007199254740992.0) {
    // The 2^53 bound keeps the cast exact and within int64_t range. 9007199254740992.0 prints as
    // those digits, while 1e20 falls through to fmt and prints "1e+20"; -0.0 passes the test and
    // prints "0".
    return fmt::format("{}", static_cast<int64_t>(v));
  }
  return fmt::format("{}", v);
}

bool validName(std::string_view name, bool label) {
  if (name.empty()) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    const bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
    const bool digit = c >= '0' && c <= '9';
    const bool colon = c == ':' && !label;
    if (!(alpha || colon || (digit && i > 0))) return false;
  }
  return true;
}

std::vector<Sample> histogramSamples(const Labels& labels, const std::vector<double>& bounds,
                                     const std::vector<uint64_t>& counts, double sum) {
  // There is one count per bound plus one past the last bound, so bounds {0.5, 1} need three
  // counts.
  assert(counts.size() == bounds.size() + 1);
  std::vector<Sample> out;
  uint64_t cumulative = 0;
  for (size_t i = 0; i <= bounds.size(); ++i) {
    cumulative += counts[i];
    Labels l = labels;
    // The last pass has no bound and writes "+Inf". With counts {1, 0, 2, 3}, the buckets read 1,
    // 1, 3, 6, and that final 6 is also the _count.
    l.emplace_back("le", i < bounds.size() ? formatValue(bounds[i]) : "+Inf");
    out.push_back({"_bucket", std::move(l), static_cast<double>(cumulative)});
  }
  out.push_back({"_sum", labels, sum});
  out.push_back({"_count", labels, static_cast<double>(cumulative)});
  return out;
}

std::string renderFamily(const Family& f) {
  assert(validName(f.name));
  std::string out = fmt::format("# HELP {} {}\n# TYPE {} {}\n", f.name, escapeHelp(f.help), f.name,
                                typeName(f.type));
  for (const Sample& s : f.samples) {
    out += f.name;
    out += s.suffix;
    appendLabels(out, s.labels);
    out += ' ';
    out += formatValue(s.value);
    out += '\n';
  }
  return out;
}

}  // namespace metrics
