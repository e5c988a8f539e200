// A full executable from the update server, gzip-compressed.
#include "fuzz_util.h"
#include "update/gzip.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  constexpr size_t kMaxOutput = size_t{1} << 20;
  auto out = update::gunzip(fuzz::asText(data, size), kMaxOutput);
  if (out) {
    FUZZ_CHECK(out->size() <= kMaxOutput);
  } else {
    FUZZ_CHECK(!out.error().text().empty());
  }
  return 0;
}
