#include "gpu/csv.h"

#include <fmt/format.h>

namespace gpu {
namespace {

// Walks the text one physical line at a time, counting lines from 1.
class Lines {
 public:
  explicit Lines(std::string_view text) : rest_(text) {}

  // The next line with "\r\n" turned into "\n" (the last one may lack it);
  // false at the end of the text.
  bool next(std::string& line) {
    if (rest_.empty()) return false;
    size_t nl = rest_.find('\n');
    const size_t take = nl == std::string_view::npos ? rest_.size() : nl + 1;
    line.assign(rest_.substr(0, take));
    rest_.remove_prefix(take);
    ++number_;
    if (line.size() >= 2 && line[line.size() - 2] == '\r' && line.back() == '\n') {
      line.erase(line.size() - 2, 1);
    } else if (nl == std::string_view::npos && !line.empty() && line.back() == '\r') {
      line.pop_back();
    }
    return true;
  }

  int number() const { return number_; }

 private:
  std::string_view rest_;
  int number_ = 0;
};

size_t newlineLength(std::string_view s) { return !s.empty() && s.back() == '\n' ? 1 : 0; }

base::Status parseError(int line, size_t column, std::string_view what) {
  return base::failf("parse error on line {}, column {}: {}", line, column, what);
}

constexpr std::string_view kBareQuote = "bare \" in non-quoted-field";
constexpr std::string_view kQuote = "extraneous or missing \" in quoted-field";

// Reads one record starting with `first` (a non-empty line); further lines
// are taken from `lines` only inside a quoted field.
base::Status readRecord(std::string first, Lines& lines, CsvRecord& record) {
  std::string line = std::move(first);
  size_t pos = 0;  // where the current field starts within `line`
  for (;;) {
    std::string_view rest = std::string_view(line).substr(pos);
    if (rest.empty() || rest[0] != '"') {
      const size_t comma = rest.find(',');
      std::string_view field = comma == std::string_view::npos
                                   ? rest.substr(0, rest.size() - newlineLength(rest))
                                   : rest.substr(0, comma);
      if (const size_t q = field.find('"'); q != std::string_view::npos) {
        return parseError(lines.number(), pos + q + 1, kBareQuote);
      }
      record.emplace_back(field);
      if (comma == std::string_view::npos) return {};
      pos += comma + 1;
      continue;
    }
    // A quoted field, possibly over several lines.
    std::string field;
    pos += 1;
    for (;;) {
      rest = std::string_view(line).substr(pos);
      const size_t q = rest.find('"');
      if (q != std::string_view::npos) {
        field.append(rest.substr(0, q));
        pos += q + 1;
        rest = std::string_view(line).substr(pos);
        if (!rest.empty() && rest[0] == '"') {
          field += '"';
          pos += 1;
          continue;
        }
        if (!rest.empty() && rest[0] == ',') {
          pos += 1;
          break;  // next field
        }
        if (rest.size() == newlineLength(rest)) {
          record.push_back(std::move(field));
          return {};
        }
        return parseError(lines.number(), pos + 1, kQuote);
      }
      if (!rest.empty()) {
        field.append(rest);
        std::string more;
        if (!lines.next(more)) {
          return parseError(lines.number(), line.size() - newlineLength(line) + 1, kQuote);
        }
        line = std::move(more);
        pos = 0;
        continue;
      }
      return parseError(lines.number(), pos + 1, kQuote);
    }
    record.push_back(std::move(field));
  }
}

}  // namespace

base::Result<std::vector<CsvRecord>> readCsv(std::string_view text) {
  std::vector<CsvRecord> records;
  Lines lines(text);
  std::string line;
  while (lines.next(line)) {
    if (line.size() == newlineLength(line)) continue;  // empty line
    const int startLine = lines.number();
    CsvRecord record;
    if (auto s = readRecord(std::move(line), lines, record); !s) return base::fail(s.error());
    if (!records.empty() && record.size() != records.front().size()) {
      return base::failf("record on line {}: wrong number of fields", startLine);
    }
    records.push_back(std::move(record));
  }
  return records;
}

}  // namespace gpu
