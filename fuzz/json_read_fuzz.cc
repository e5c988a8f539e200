// The agent's JSON reading rules on arbitrary bytes: the parser (with its
// UTF-8 repair and depth limit), member lookup that ignores case, the typed
// member readers, and the generic writer over whatever was read.
#include "base/json_read.h"
#include "base/json_writer.h"
#include "fuzz_util.h"

namespace {

// Reads a record the way the wire decoders do, under keys that differ in
// case from what the seeds hold, so the case-folding lookup gets used.
void readRecord(const nlohmann::json& value) {
  std::string text;
  int64_t number = 0;
  base::Time time;
  nlohmann::json any;
  auto s = base::ObjectReader(value, "Record")
               .text("id", text)
               .text("MSG", text)
               .int64("score", number)
               .int64("Code", number)
               .time("createdAt", time)
               .time("modified_at", time)
               .any("data", any)
               .status();
  if (!s) FUZZ_CHECK(s.error().text().starts_with("json: cannot read "));
  if (!time.isZero()) {
    auto again = base::parseRFC3339(base::formatRFC3339Nano(time));
    FUZZ_CHECK(again.has_value() && *again == time);
  }
  base::describeJson(value);
}

void checkLookup(const nlohmann::json& value) {
  if (!value.is_object()) {
    FUZZ_CHECK(base::findMember(value, "id") == nullptr);
    return;
  }
  // An exact name always finds its own member.
  for (const auto& [name, member] : value.get_ref<const nlohmann::json::object_t&>()) {
    FUZZ_CHECK(base::findMember(value, name) == &member);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto value = base::parseJson(fuzz::asText(data, size));
  if (!value) {
    FUZZ_CHECK(value.error().text().starts_with("json: "));
    return 0;
  }
  readRecord(*value);
  checkLookup(*value);
  if (value->is_object()) {
    for (const auto& [name, member] : value->get_ref<const nlohmann::json::object_t&>()) {
      readRecord(member);
    }
  }

  // Whatever was read can be written, and what is written reads back. A
  // float -0 is written "-0", which reads back as the integer 0 and is then
  // written "0" (no member the agent reads can tell the two apart); from
  // there on writing and reading give the same text again.
  auto text = base::encodeJsonValue(*value);
  FUZZ_CHECK(text.has_value());
  FUZZ_CHECK(nlohmann::json::accept(*text));
  auto reread = base::parseJson(*text);
  FUZZ_CHECK(reread.has_value());
  auto text2 = base::encodeJsonValue(*reread);
  FUZZ_CHECK(text2.has_value());
  if (*text2 != *text) {
    auto reread2 = base::parseJson(*text2);
    FUZZ_CHECK(reread2.has_value());
    auto text3 = base::encodeJsonValue(*reread2);
    FUZZ_CHECK(text3.has_value() && *text3 == *text2);
    FUZZ_CHECK(text->find("-0") != std::string::npos);
  }
  return 0;
}
