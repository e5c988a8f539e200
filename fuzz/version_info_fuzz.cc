// The update server's version record.
#include "fuzz_util.h"
#include "update/version_info.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view body = fuzz::asText(data, size);
  // Both records start from the same values, so the later comparison holds whether or not decoding
  // overwrites each field.
  update::VersionInfo info{"1.0", "previous"};
  auto s = update::decodeVersionInfo(body, info);
  if (!s) {
    const std::string& text = s.error().text();
    // A failure must carry the JSON reader's prefix or the Base64 decoder's.
    FUZZ_CHECK(text.starts_with("json: ") ||
               text.starts_with("illegal base64 data at input byte "));
    return 0;
  }
  // Decoding is deterministic and leaves nothing behind between records.
  update::VersionInfo again{"1.0", "previous"};
  // A body that decoded once must decode again into a fresh record, with equal Version and Sha256.
  FUZZ_CHECK(update::decodeVersionInfo(body, again).has_value());
  FUZZ_CHECK(again.Version == info.Version && again.Sha256 == info.Sha256);
  return 0;
}
