// Reading JSON answers the way the agent reads them, on top of nlohmann-json:
//   - bytes that are not valid UTF-8 read as U+FFFD; nesting deeper than
//     10000 levels is an error;
//   - member names match the keys without regard to ASCII case, an exact
//     match winning; unknown members are ignored;
//   - a missing member or null leaves the target as it was (empty);
//   - an integer member takes only a JSON integer within range: 1.5, 1e2 and
//     1e21 are all errors;
//   - a point in time must be an RFC 3339 text.
// Error texts are the agent's own and name the member, for example
//   json: cannot read number 1.5 into integer member score
// All functions are pure and thread-safe; an ObjectReader belongs to one
// thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "base/time.h"

namespace base {

inline constexpr int kMaxJsonDepth = 10000;

// Parses one JSON text (surrounding white space allowed, nothing else).
// Errors: "json: unexpected end of input" (empty or cut text),
// "json: syntax error at byte N: <detail>", "json: exceeded max depth",
// "json: <detail>" for a number too large for a 64-bit float.
Result<nlohmann::json> parseJson(std::string_view text);

// The error for a syntax error that nlohmann-json reported with the message
// `what` at byte `byte`: "json: unexpected end of input" for a text cut
// short, else "json: syntax error at byte N: <the message's detail>".
Error jsonSyntaxError(std::string_view what, size_t byte);

// The member of `object` named `key`: an exact match, else the first member
// (in byte order of the names) that equals `key` ignoring ASCII case. Null
// when there is none or `object` is not an object.
const nlohmann::json* findMember(const nlohmann::json& object, std::string_view key);

// How a value is named in messages: "null", "bool", "number 1.5", "text",
// "array", "object".
std::string describeJson(const nlohmann::json& value);

// Fills the members of one record from a JSON value, remembering the first
// error and going on with the other members:
//   ObjectReader r(value, "Task");
//   r.text("id", t.ID).int64("score", t.Score);
//   if (auto s = r.status(); !s) ...
// A null value reads as an empty record; any other non-object fails with
// "json: cannot read array into record Task".
class ObjectReader {
 public:
  ObjectReader(const nlohmann::json& value, std::string_view recordName);

  ObjectReader& text(std::string_view key, std::string& out);
  ObjectReader& int64(std::string_view key, int64_t& out);
  ObjectReader& time(std::string_view key, Time& out);
  // Any JSON value, copied as it is.
  ObjectReader& any(std::string_view key, nlohmann::json& out);

  Status status() const;

 private:
  const nlohmann::json* member(std::string_view key) const;
  void failOnce(std::string text);

  const nlohmann::json* object_ = nullptr;
  bool failed_ = false;
  Error first_;
};

}  // namespace base
