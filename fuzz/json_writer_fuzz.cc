// The agent's JSON writer on arbitrary bytes: every string it writes is
// valid JSON (bytes outside UTF-8 as U+FFFD) that reads back as the text,
// numbers read back as the same float, and documents built piece by piece
// read back as the values written.
#include <cmath>
#include <cstring>
#include <vector>

#include "base/json_writer.h"
#include "fuzz_util.h"

namespace {

// An independent reading of well-formed UTF-8 (the Unicode standard's table
// of byte ranges): the length of the sequence at s[i], or 0.
size_t wellFormedLength(std::string_view s, size_t i) {
  auto at = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char b = at(i);
  if (b < 0x80) return 1;
  size_t n;
  unsigned char lo = 0x80, hi = 0xbf;
  if (b >= 0xc2 && b <= 0xdf) {
    n = 2;
  } else if (b >= 0xe0 && b <= 0xef) {
    n = 3;
    if (b == 0xe0) lo = 0xa0;
    if (b == 0xed) hi = 0x9f;
  } else if (b >= 0xf0 && b <= 0xf4) {
    n = 4;
    if (b == 0xf0) lo = 0x90;
    if (b == 0xf4) hi = 0x8f;
  } else {
    return 0;
  }
  if (i + n > s.size()) return 0;
  if (at(i + 1) < lo || at(i + 1) > hi) return 0;
  for (size_t k = 2; k < n; ++k) {
    if (at(i + k) < 0x80 || at(i + k) > 0xbf) return 0;
  }
  return n;
}

// The text a JSON reader gets back from the writer's string.
std::string expectedText(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size();) {
    const size_t n = wellFormedLength(s, i);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(s.substr(i, n));
      i += n;
    }
  }
  return out;
}

void checkString(std::string_view s) {
  for (size_t i = 0; i < s.size(); ++i) {
    FUZZ_CHECK(base::utf8SequenceLength(s, i) == wellFormedLength(s, i));
  }
  const std::string quoted = base::jsonString(s);
  // Bytes that some readers or HTML pages trip over never appear raw.
  for (size_t i = 0; i < quoted.size(); ++i) {
    const auto c = static_cast<unsigned char>(quoted[i]);
    FUZZ_CHECK(c >= 0x20 && c != '<' && c != '>' && c != '&');
  }
  FUZZ_CHECK(quoted.find("\xE2\x80\xA8") == std::string::npos);
  FUZZ_CHECK(quoted.find("\xE2\x80\xA9") == std::string::npos);
  const auto value = nlohmann::json::parse(quoted, nullptr, /*allow_exceptions=*/false);
  FUZZ_CHECK(value.is_string());
  FUZZ_CHECK(value.get<std::string>() == expectedText(s));
}

void checkNumber(std::string_view bytes) {
  if (bytes.size() < 8) return;
  double f;
  std::memcpy(&f, bytes.data(), sizeof f);
  auto text = base::formatJsonNumber(f);
  FUZZ_CHECK(text.has_value() == std::isfinite(f));
  if (!text) return;
  const auto value = nlohmann::json::parse(*text, nullptr, /*allow_exceptions=*/false);
  FUZZ_CHECK(value.is_number());
  const double back = value.get<double>();
  FUZZ_CHECK(std::memcmp(&back, &f, sizeof f) == 0 || (f == 0 && back == 0));
}

// Reads the pieces of a document from the fuzzer's bytes.
class Script {
 public:
  explicit Script(std::string_view bytes) : rest_(bytes) {}
  bool done() const { return rest_.empty(); }
  uint8_t byte() { return fuzz::takeByte(rest_); }
  std::string_view text() {
    const size_t n = std::min<size_t>(byte() % 24, rest_.size());
    const std::string_view t = rest_.substr(0, n);
    rest_.remove_prefix(n);
    return t;
  }
  uint64_t word() {
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v = (v << 8) | byte();
    return v;
  }

 private:
  std::string_view rest_;
};

// A point in time whose local date lies in years 0000 to 9999, the range
// RFC 3339 can write.
base::Time timeFrom(Script& script) {
  constexpr int64_t kFirst = -62167219200;  // 0000-01-01T00:00:00Z
  constexpr int64_t kLast = 253402300799;   // 9999-12-31T23:59:59Z
  base::Time t;
  const int64_t local = kFirst + static_cast<int64_t>(script.word() % uint64_t(kLast - kFirst + 1));
  t.nanos = static_cast<int32_t>(script.word() % 1000000000);
  t.offsetSeconds = (static_cast<int32_t>(script.word() % (2 * 1440 - 1)) - 1439) * 60;
  t.unixSeconds = local - t.offsetSeconds;
  return t;
}

// Writes a document and builds the value a reader should get from it.
void checkDocument(std::string_view bytes) {
  Script script(bytes);
  base::JsonWriter w;
  nlohmann::json root = nlohmann::json::array();
  std::vector<nlohmann::json*> open{&root};
  w.beginArray();
  while (!script.done()) {
    const uint8_t op = script.byte();
    nlohmann::json& top = *open.back();
    if (op % 9 == 2) {
      if (open.size() == 1) continue;
      if (top.is_object()) {
        w.endObject();
      } else {
        w.endArray();
      }
      open.pop_back();
      continue;
    }
    // Every other piece is a value: in an object it needs a key first.
    nlohmann::json* slot;
    if (top.is_object()) {
      const std::string_view key = script.text();
      w.key(key);
      slot = &top[expectedText(key)];
    } else {
      top.push_back(nullptr);
      slot = &top.back();
    }
    switch (op % 9) {
      case 0:
        if (open.size() > 64) {
          w.null();
          *slot = nullptr;
          break;
        }
        w.beginObject();
        *slot = nlohmann::json::object();
        open.push_back(slot);
        break;
      case 1:
        if (open.size() > 64) {
          w.null();
          *slot = nullptr;
          break;
        }
        w.beginArray();
        *slot = nlohmann::json::array();
        open.push_back(slot);
        break;
      case 3: {
        const std::string_view s = script.text();
        w.string(s);
        *slot = expectedText(s);
        break;
      }
      case 4: {
        const auto v = static_cast<int64_t>(script.word());
        w.integer(v);
        *slot = v;
        break;
      }
      case 5:
        w.boolean(op & 0x80);
        *slot = static_cast<bool>(op & 0x80);
        break;
      case 6:
        w.null();
        *slot = nullptr;
        break;
      case 7: {
        const base::Time t = timeFrom(script);
        w.time(t);
        const std::string text = base::formatRFC3339Nano(t);
        *slot = text;
        auto back = base::parseRFC3339(text);
        FUZZ_CHECK(back.has_value() && *back == t);
        break;
      }
      default:
        w.raw("17");
        *slot = 17;
        break;
    }
  }
  while (open.size() > 1) {
    if (open.back()->is_object()) {
      w.endObject();
    } else {
      w.endArray();
    }
    open.pop_back();
  }
  w.endArray();
  const auto got = nlohmann::json::parse(w.text(), nullptr, /*allow_exceptions=*/false);
  FUZZ_CHECK(!got.is_discarded());
  FUZZ_CHECK(got == root);
  // The generic writer (every number a float, so large integers round)
  // writes what it reads back the same way again.
  auto generic = base::encodeJsonValue(root);
  FUZZ_CHECK(generic.has_value());
  const auto reread = nlohmann::json::parse(*generic, nullptr, /*allow_exceptions=*/false);
  FUZZ_CHECK(!reread.is_discarded());
  auto again = base::encodeJsonValue(reread);
  FUZZ_CHECK(again.has_value() && *again == *generic);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes = fuzz::asText(data, size);
  checkString(bytes);
  checkNumber(bytes);
  checkDocument(bytes);
  return 0;
}
