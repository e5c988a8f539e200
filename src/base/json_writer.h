// The agent's JSON writer. It produces exactly the bytes the manager sees and
// signs over, so its rules are fixed:
//   - compact: no spaces or line breaks, no line break at the end;
//   - members in the order they are written, every member always written;
//   - strings: \" \\ \b \f \n \r \t; other bytes below 0x20 as \u00xx (lower-
//     case hex); < > & as \u003c \u003e \u0026; U+2028 and U+2029 escaped;
//     each byte that is not part of valid UTF-8 as \ufffd; everything else,
//     "/" and non-ASCII included, as it is;
//   - integers in plain decimal; points in time as RFC 3339 with up to nine
//     fraction digits in their own offset (formatRFC3339Nano);
//   - generic values (encodeJsonValue): objects with their keys in byte order,
//     every number as a 64-bit float in its shortest form ("5", "1.5",
//     "1e+21", "1e-7").
// All functions are pure and thread-safe; a JsonWriter belongs to one thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "base/time.h"
#include "base/utf8.h"

namespace base {

// Appends `s` as a quoted JSON string.
void appendJsonString(std::string& out, std::string_view s);

// `s` as a quoted JSON string.
std::string jsonString(std::string_view s);

// The shortest text of `f` that reads back as the same 64-bit float: plain
// decimal when 1e-6 <= |f| < 1e21 (or f is zero), else exponent form with at
// least two exponent digits for positive exponents ("1e+21", "1.5e-7").
// Fails for NaN and the infinities, which JSON cannot hold:
//   json: unsupported value: NaN
Result<std::string> formatJsonNumber(double f);

// Encodes an arbitrary JSON value with the rules above (keys in byte order,
// every number as a float). Fails only for a non-finite number inside.
Result<std::string> encodeJsonValue(const nlohmann::json& value);

// Builds one JSON text piece by piece. Commas and colons are placed by the
// writer; the caller only says what comes next:
//   JsonWriter w;
//   w.beginObject().key("id").string("a").key("score").integer(5).endObject();
//   w.text() == R"({"id":"a","score":5})"
// Misuse (a key outside an object, unbalanced ends) is a bug and asserts.
class JsonWriter {
 public:
  JsonWriter& beginObject();
  JsonWriter& endObject();
  JsonWriter& beginArray();
  JsonWriter& endArray();
  JsonWriter& key(std::string_view name);

  JsonWriter& string(std::string_view value);
  JsonWriter& integer(int64_t value);
  JsonWriter& boolean(bool value);
  JsonWriter& null();
  JsonWriter& time(const Time& value);
  // A value that is already JSON text, written unchanged.
  JsonWriter& raw(std::string_view json);

  const std::string& text() const { return out_; }
  std::string take() { return std::move(out_); }

 private:
  void beforeValue();

  std::string out_;
  // One entry per open container: true while it has no element yet.
  std::vector<bool> empty_;
  std::vector<bool> isObject_;
  bool afterKey_ = false;
};

}  // namespace base
