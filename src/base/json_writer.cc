#include "base/json_writer.h"

#include <cassert>
#include <charconv>
#include <cmath>
#include <system_error>
#include <vector>

namespace base {
namespace {

constexpr char kHex[] = "0123456789abcdef";

void appendU00(std::string& out, unsigned char c) {
  out += "\\u00";
  out += kHex[c >> 4];
  out += kHex[c & 0xF];
}

Status encodeScalar(std::string& out, const nlohmann::json& v) {
  using T = nlohmann::json::value_t;
  switch (v.type()) {
    case T::null:
    case T::discarded: out += "null"; return {};
    case T::boolean: out += v.get<bool>() ? "true" : "false"; return {};
    case T::number_integer:
    case T::number_unsigned:
    case T::number_float: {
      // Every number of a generic value is a 64-bit float, so integers past
      // 2^53 come out rounded, as the manager's other clients see them too.
      auto text = formatJsonNumber(v.get<double>());
      if (!text) return fail(text.error());
      out += *text;
      return {};
    }
    case T::string: appendJsonString(out, v.get_ref<const std::string&>()); return {};
    case T::binary: return fail("json: unsupported value: binary");
    default: return fail("json: unsupported value");
  }
}

// Walks the value with a stack of its own instead of recursing: a value read
// from outside may be nested kMaxJsonDepth levels deep, more than a loop
// thread's stack holds as nested calls on some platforms.
Status encodeInto(std::string& out, const nlohmann::json& root) {
  struct Open {
    const nlohmann::json* container;
    nlohmann::json::const_iterator next;
  };
  std::vector<Open> open;
  const nlohmann::json* v = &root;
  while (v != nullptr) {
    if (v->is_array() || v->is_object()) {
      // nlohmann's object is a std::map: keys already in byte order.
      out += v->is_array() ? '[' : '{';
      open.push_back({v, v->cbegin()});
    } else if (auto s = encodeScalar(out, *v); !s) {
      return s;
    }
    // The next value to write: the next member of the innermost container
    // that has one left, closing the finished ones on the way.
    v = nullptr;
    while (v == nullptr && !open.empty()) {
      Open& top = open.back();
      const bool isObject = top.container->is_object();
      if (top.next == top.container->cend()) {
        out += isObject ? '}' : ']';
        open.pop_back();
        continue;
      }
      if (top.next != top.container->cbegin()) out += ',';
      if (isObject) {
        appendJsonString(out, top.next.key());
        out += ':';
      }
      v = &*top.next;
      ++top.next;
    }
  }
  return {};
}

}  // namespace

void appendJsonString(std::string& out, std::string_view s) {
  out += '"';
  size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        // Escaped so the text can sit inside HTML without surprises.
        case '<':
        case '>':
        case '&': appendU00(out, c); break;
        default:
          if (c < 0x20) {
            appendU00(out, c);
          } else {
            out += static_cast<char>(c);
          }
      }
      ++i;
      continue;
    }
    const size_t n = utf8SequenceLength(s, i);
    if (n == 0) {
      out += "\\ufffd";
      ++i;
      continue;
    }
    // U+2028 and U+2029 (E2 80 A8/A9) end lines in JavaScript.
    if (n == 3 && c == 0xE2 && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(s[i + 2]) & 0xFE) == 0xA8) {
      out += static_cast<unsigned char>(s[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
    } else {
      out.append(s.substr(i, n));
    }
    i += n;
  }
  out += '"';
}

std::string jsonString(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  appendJsonString(out, s);
  return out;
}

Result<std::string> formatJsonNumber(double f) {
  if (std::isnan(f)) return fail("json: unsupported value: NaN");
  if (std::isinf(f))
    return fail(f > 0 ? "json: unsupported value: +Inf" : "json: unsupported value: -Inf");
  const double a = std::fabs(f);
  const bool exponent = a != 0 && (a < 1e-6 || a >= 1e21);
  // The shortest round-trip digits come from the exponent form; the plain
  // form is laid out from them, padding with zeros rather than printing the
  // float's exact binary value (1.8446744073709552e19 is written
  // 18446744073709552000).
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, f, std::chars_format::scientific);
  assert(r.ec == std::errc());
  std::string out(buf, r.ptr);
  const size_t e = out.find('e');
  if (exponent) {
    // "1e-07" -> "1e-7"; positive exponents keep two digits ("1e+21").
    const size_t n = out.size();
    if (n >= 4 && out[n - 4] == 'e' && out[n - 3] == '-' && out[n - 2] == '0') out.erase(n - 2, 1);
    return out;
  }
  const bool negative = out[0] == '-';
  std::string digits;
  for (size_t i = negative ? 1 : 0; i < e; ++i) {
    if (out[i] != '.') digits += out[i];
  }
  int exp10 = 0;
  const char* expBegin = out.data() + e + 1 + (out[e + 1] == '+' ? 1 : 0);
  std::from_chars(expBegin, out.data() + out.size(), exp10);
  std::string fixed = negative ? "-" : "";
  if (exp10 >= 0) {
    const size_t intLen = static_cast<size_t>(exp10) + 1;
    if (digits.size() <= intLen) {
      fixed += digits + std::string(intLen - digits.size(), '0');
    } else {
      fixed += digits.substr(0, intLen) + "." + digits.substr(intLen);
    }
  } else {
    fixed += "0." + std::string(static_cast<size_t>(-exp10 - 1), '0') + digits;
  }
  return fixed;
}

Result<std::string> encodeJsonValue(const nlohmann::json& value) {
  std::string out;
  if (auto s = encodeInto(out, value); !s) return fail(s.error());
  return out;
}

void JsonWriter::beforeValue() {
  if (afterKey_) {
    afterKey_ = false;
    return;
  }
  assert(isObject_.empty() || !isObject_.back());  // a value in an object needs a key
  if (!empty_.empty()) {
    if (!empty_.back()) out_ += ',';
    empty_.back() = false;
  }
}

JsonWriter& JsonWriter::beginObject() {
  beforeValue();
  out_ += '{';
  empty_.push_back(true);
  isObject_.push_back(true);
  return *this;
}

JsonWriter& JsonWriter::endObject() {
  assert(!isObject_.empty() && isObject_.back() && !afterKey_);
  out_ += '}';
  empty_.pop_back();
  isObject_.pop_back();
  return *this;
}

JsonWriter& JsonWriter::beginArray() {
  beforeValue();
  out_ += '[';
  empty_.push_back(true);
  isObject_.push_back(false);
  return *this;
}

JsonWriter& JsonWriter::endArray() {
  assert(!isObject_.empty() && !isObject_.back());
  out_ += ']';
  empty_.pop_back();
  isObject_.pop_back();
  return *this;
}

JsonWriter& JsonWriter::key(std::string_view name) {
  assert(!isObject_.empty() && isObject_.back() && !afterKey_);
  if (!empty_.back()) out_ += ',';
  empty_.back() = false;
  appendJsonString(out_, name);
  out_ += ':';
  afterKey_ = true;
  return *this;
}

JsonWriter& JsonWriter::string(std::string_view value) {
  beforeValue();
  appendJsonString(out_, value);
  return *this;
}

JsonWriter& JsonWriter::integer(int64_t value) {
  beforeValue();
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, value);
  out_.append(buf, r.ptr);
  return *this;
}

JsonWriter& JsonWriter::boolean(bool value) {
  beforeValue();
  out_ += value ? "true" : "false";
  return *this;
}

JsonWriter& JsonWriter::null() {
  beforeValue();
  out_ += "null";
  return *this;
}

JsonWriter& JsonWriter::time(const Time& value) {
  beforeValue();
  // RFC 3339 texts hold only digits, "-", ":", ".", "T", "Z" and "+".
  out_ += '"';
  out_ += formatRFC3339Nano(value);
  out_ += '"';
  return *this;
}

JsonWriter& JsonWriter::raw(std::string_view json) {
  beforeValue();
  out_.append(json);
  return *this;
}

}  // namespace base
