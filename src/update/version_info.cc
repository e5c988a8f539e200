#include "update/version_info.h"

#include <nlohmann/json.hpp>

#include "base/json_read.h"
#include "crypto/digest.h"

namespace update {
namespace {

// Builds the first JSON value of a text and keeps the parser's complaint.
class FirstValueParser : public nlohmann::detail::json_sax_dom_parser<nlohmann::json> {
 public:
  explicit FirstValueParser(nlohmann::json& out) : json_sax_dom_parser(out, false) {}

  template <class Exception>
  bool parse_error(std::size_t position, const std::string&, const Exception& ex) {
    position_ = position;
    what_ = ex.what();
    return false;
  }

  base::Error error() const { return base::jsonSyntaxError(what_, position_); }

 private:
  std::size_t position_ = 0;
  std::string what_;
};

// The first JSON value of `body`; text after it is ignored.
base::Result<nlohmann::json> parseFirstValue(std::string_view body) {
  nlohmann::json value;
  FirstValueParser parser(value);
  bool ok = false;
  try {
    ok = nlohmann::json::sax_parse(body.begin(), body.end(), &parser,
                                   nlohmann::json::input_format_t::json, /*strict=*/false);
  } catch (const nlohmann::json::exception& e) {
    return base::failf("json: {}", e.what());
  }
  if (!ok) return base::fail(parser.error());
  return value;
}

}  // namespace

base::Status decodeVersionInfo(std::string_view body, VersionInfo& info) {
  auto value = parseFirstValue(body);
  if (!value) return base::fail(value.error());

  base::ObjectReader reader(*value, "VersionInfo");
  reader.text("Version", info.Version);
  if (auto st = reader.status(); !st) return st;
  const nlohmann::json* sha = base::findMember(*value, "Sha256");
  if (sha == nullptr || sha->is_null()) return {};
  if (!sha->is_string()) {
    return base::failf("json: cannot read {} into bytes member Sha256", base::describeJson(*sha));
  }
  auto bytes = crypto::base64Decode(sha->get_ref<const std::string&>());
  if (!bytes) return base::fail(bytes.error());
  info.Sha256 = std::move(*bytes);
  return {};
}

base::Result<std::optional<base::Time>> decodeRecordExpiry(std::string_view body) {
  auto value = parseFirstValue(body);
  if (!value) return base::fail(value.error());
  const nlohmann::json* expires = base::findMember(*value, "Expires");
  if (expires == nullptr || expires->is_null()) return std::nullopt;
  if (!expires->is_string()) {
    return base::failf("json: cannot read {} into time member Expires",
                       base::describeJson(*expires));
  }
  auto t = base::parseRFC3339(expires->get_ref<const std::string&>());
  if (!t) return base::fail(t.error());
  return *t;
}

base::Result<RecordOrigin> decodeRecordOrigin(std::string_view body) {
  auto value = parseFirstValue(body);
  if (!value) return base::fail(value.error());
  RecordOrigin origin;
  if (const nlohmann::json* issued = base::findMember(*value, "Issued");
      issued != nullptr && !issued->is_null()) {
    if (!issued->is_string()) {
      return base::failf("Issued: json: cannot read {} into time member Issued",
                         base::describeJson(*issued));
    }
    auto t = base::parseRFC3339(issued->get_ref<const std::string&>());
    if (!t) return base::wrap(t.error(), "Issued");
    origin.Issued = *t;
  }
  for (auto [key, out] : {std::pair{"Platform", &origin.Platform}, std::pair{"Cmd", &origin.Cmd}}) {
    const nlohmann::json* member = base::findMember(*value, key);
    if (member == nullptr || member->is_null()) continue;
    if (!member->is_string()) {
      return base::failf("{}: json: cannot read {} into text member {}", key,
                         base::describeJson(*member), key);
    }
    *out = member->get<std::string>();
  }
  return origin;
}

}  // namespace update
