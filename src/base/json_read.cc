#include "base/json_read.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "base/json_writer.h"
#include "base/strings.h"
#include "base/utf8.h"

namespace base {
namespace {

// Thrown by the parse callback only, and caught in parseJson.
struct DepthExceeded {};

bool needsRepair(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    const size_t n = utf8SequenceLength(s, i);
    if (n == 0) return true;
    i += n;
  }
  return false;
}

// Each byte outside well-formed UTF-8 becomes U+FFFD. Inside a string that is
// how such a text is read; outside one the parse fails either way.
std::string repairUtf8(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 16);
  for (size_t i = 0; i < s.size();) {
    const size_t n = utf8SequenceLength(s, i);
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

bool onlySpace(std::string_view s) {
  return std::all_of(s.begin(), s.end(),
                     [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; });
}

// "[json.exception.parse_error.101] parse error at line 1, column 2: syntax
// error while parsing value - invalid literal; last read: 'x'" -> the part
// after the position.
std::string detailOf(std::string_view what) {
  if (const size_t b = what.find("] "); b != std::string_view::npos) what.remove_prefix(b + 2);
  if (what.rfind("parse error", 0) == 0) {
    if (const size_t c = what.find(": "); c != std::string_view::npos) what.remove_prefix(c + 2);
  }
  return std::string(what);
}

// A deep copy made with a work list instead of nlohmann's recursive copy: a
// value read from outside may be nested kMaxJsonDepth levels deep, more than
// a loop thread's stack holds as nested calls on some platforms.
nlohmann::json copyJson(const nlohmann::json& value) {
  nlohmann::json root;
  std::vector<std::pair<const nlohmann::json*, nlohmann::json*>> work{{&value, &root}};
  while (!work.empty()) {
    const auto [from, to] = work.back();
    work.pop_back();
    if (from->is_array()) {
      *to = nlohmann::json::array();
      auto& items = to->get_ref<nlohmann::json::array_t&>();
      // Sized once, so the element pointers in `work` stay valid.
      items.resize(from->size());
      for (size_t i = 0; i < items.size(); ++i) work.emplace_back(&(*from)[i], &items[i]);
    } else if (from->is_object()) {
      *to = nlohmann::json::object();
      auto& members = to->get_ref<nlohmann::json::object_t&>();
      for (const auto& [name, member] : from->get_ref<const nlohmann::json::object_t&>()) {
        work.emplace_back(&member, &members[name]);
      }
    } else {
      *to = *from;
    }
  }
  return root;
}

}  // namespace

Error jsonSyntaxError(std::string_view what, size_t byte) {
  const std::string detail = detailOf(what);
  // nlohmann-json tells a cut text from other syntax errors only in words.
  if (detail.find("unexpected end of input") != std::string::npos) {
    return Error("json: unexpected end of input");
  }
  return Error(fmt::format("json: syntax error at byte {}: {}", byte, detail));
}

Result<nlohmann::json> parseJson(std::string_view text) {
  std::string repaired;
  if (needsRepair(text)) {
    repaired = repairUtf8(text);
    text = repaired;
  }
  if (onlySpace(text)) return fail("json: unexpected end of input");
  const nlohmann::json::parser_callback_t limitDepth =
      [](int depth, nlohmann::json::parse_event_t event, nlohmann::json&) {
        if ((event == nlohmann::json::parse_event_t::object_start ||
             event == nlohmann::json::parse_event_t::array_start) &&
            depth >= kMaxJsonDepth) {
          throw DepthExceeded{};
        }
        return true;
      };
  // nlohmann reports errors by exception; they end here.
  try {
    return nlohmann::json::parse(text.begin(), text.end(), limitDepth, /*allow_exceptions=*/true);
  } catch (const DepthExceeded&) {
    return fail("json: exceeded max depth");
  } catch (const nlohmann::json::parse_error& e) {
    return fail(jsonSyntaxError(e.what(), e.byte));
  } catch (const nlohmann::json::exception& e) {
    return failf("json: {}", detailOf(e.what()));
  }
}

const nlohmann::json* findMember(const nlohmann::json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const auto& map = object.get_ref<const nlohmann::json::object_t&>();
  if (auto it = map.find(std::string(key)); it != map.end()) return &it->second;
  for (const auto& [name, value] : map) {
    if (asciiEqualFold(name, key)) return &value;
  }
  return nullptr;
}

std::string describeJson(const nlohmann::json& value) {
  using T = nlohmann::json::value_t;
  switch (value.type()) {
    case T::null: return "null";
    case T::boolean: return "bool";
    case T::number_integer: return fmt::format("number {}", value.get<int64_t>());
    case T::number_unsigned: return fmt::format("number {}", value.get<uint64_t>());
    case T::number_float: {
      auto text = formatJsonNumber(value.get<double>());
      return text ? "number " + *text : "number";
    }
    case T::string: return "text";
    case T::array: return "array";
    case T::object: return "object";
    default: return "value";
  }
}

ObjectReader::ObjectReader(const nlohmann::json& value, std::string_view recordName) {
  if (value.is_object()) {
    object_ = &value;
  } else if (!value.is_null()) {
    failOnce(fmt::format("json: cannot read {} into record {}", describeJson(value), recordName));
  }
}

const nlohmann::json* ObjectReader::member(std::string_view key) const {
  if (object_ == nullptr) return nullptr;
  const nlohmann::json* v = findMember(*object_, key);
  return v == nullptr || v->is_null() ? nullptr : v;
}

void ObjectReader::failOnce(std::string text) {
  if (failed_) return;
  failed_ = true;
  first_ = Error(std::move(text));
}

ObjectReader& ObjectReader::text(std::string_view key, std::string& out) {
  if (const nlohmann::json* v = member(key)) {
    if (v->is_string()) {
      out = v->get<std::string>();
    } else {
      failOnce(fmt::format("json: cannot read {} into text member {}", describeJson(*v), key));
    }
  }
  return *this;
}

ObjectReader& ObjectReader::int64(std::string_view key, int64_t& out) {
  if (const nlohmann::json* v = member(key)) {
    if (v->is_number_integer() && !v->is_number_unsigned()) {
      out = v->get<int64_t>();
    } else if (v->is_number_unsigned() && v->get<uint64_t>() <= static_cast<uint64_t>(INT64_MAX)) {
      out = static_cast<int64_t>(v->get<uint64_t>());
    } else {
      // Floats (any literal with a fraction or an exponent) and integers
      // past the 64-bit range.
      failOnce(fmt::format("json: cannot read {} into integer member {}", describeJson(*v), key));
    }
  }
  return *this;
}

ObjectReader& ObjectReader::time(std::string_view key, Time& out) {
  if (const nlohmann::json* v = member(key)) {
    if (!v->is_string()) {
      failOnce(fmt::format("json: cannot read {} into time member {}", describeJson(*v), key));
    } else if (auto t = parseRFC3339(v->get_ref<const std::string&>()); t) {
      out = *t;
    } else {
      failOnce(fmt::format("json: cannot read text {} into time member {}: {}",
                           jsonString(v->get_ref<const std::string&>()), key, t.error().text()));
    }
  }
  return *this;
}

ObjectReader& ObjectReader::any(std::string_view key, nlohmann::json& out) {
  if (object_ == nullptr) return *this;
  if (const nlohmann::json* v = findMember(*object_, key)) out = copyJson(*v);
  return *this;
}

Status ObjectReader::status() const {
  if (failed_) return fail(first_);
  return {};
}

}  // namespace base
