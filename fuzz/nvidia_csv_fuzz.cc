// The output of the nvidia-smi GPU query: the CSV reader, the GPU records
// and the scanf-style integer reading of the memory columns.
#include <optional>

#include "fuzz_util.h"
#include "gpu/csv.h"
#include "gpu/gpu.h"

namespace {

bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// A plain second reading of what %d takes from the start of a text: blanks,
// a sign, then digits; 0 when there are none or the value is out of range.
int64_t referenceInt(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && isBlank(s[i])) ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  __int128 value = 0;
  bool any = false;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
    any = true;
    if (value <= (__int128{1} << 64)) value = value * 10 + (s[i] - '0');
  }
  if (!any) return 0;
  if (negative) value = -value;
  if (value > INT64_MAX || value < INT64_MIN) return 0;
  return static_cast<int64_t>(value);
}

// CSV text of records that reads back as the same records.
std::string writeCsv(const std::vector<gpu::CsvRecord>& records) {
  std::string out;
  for (const auto& record : records) {
    for (size_t i = 0; i < record.size(); ++i) {
      if (i > 0) out += ',';
      const std::string& f = record[i];
      if (f.empty() || f.find_first_of(",\"\r\n") != std::string::npos) {
        out += '"';
        for (char c : f) {
          if (c == '"') out += '"';
          out += c;
        }
        out += '"';
      } else {
        out += f;
      }
    }
    out += '\n';
  }
  return out;
}

// The records with every "\r\n" in a field read as "\n".
std::vector<gpu::CsvRecord> folded(std::vector<gpu::CsvRecord> records) {
  for (auto& record : records) {
    for (auto& field : record) {
      std::string out;
      for (size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\r' && i + 1 < field.size() && field[i + 1] == '\n') continue;
        out += field[i];
      }
      field = std::move(out);
    }
  }
  return records;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = fuzz::asText(data, size);

  FUZZ_CHECK(gpu::parseInt(text) == referenceInt(text));

  auto records = gpu::readCsv(text);
  auto gpus = gpu::parseNvidiaSmiCsv(text);
  FUZZ_CHECK(records.has_value() || !gpus.has_value());
  if (!records) {
    FUZZ_CHECK(gpus.error().text() == records.error().text());
    return 0;
  }
  for (const auto& record : *records) {
    FUZZ_CHECK(record.size() == records->front().size());
    for (const auto& field : record) FUZZ_CHECK(gpu::parseInt(field) == referenceInt(field));
  }
  if (gpus) {
    FUZZ_CHECK(gpus->size() == records->size());
    for (size_t i = 0; i < gpus->size(); ++i) {
      const auto& r = (*records)[i];
      const auto& g = (*gpus)[i];
      FUZZ_CHECK(g.Id == r[0] && g.Uuid == r[1] && g.Name == r[2]);
      FUZZ_CHECK(g.MemAll == referenceInt(r[3]) && g.FreeMem == referenceInt(r[4]));
    }
  } else {
    FUZZ_CHECK(!records->empty() && records->front().size() < 5);
  }

  // Records written back out read the same, except that a "\r\n" inside a
  // quoted field reads as "\n" once more.
  auto again = gpu::readCsv(writeCsv(*records));
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(*again == folded(*records));
  return 0;
}
