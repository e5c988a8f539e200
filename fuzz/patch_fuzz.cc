// A BSDIFF40 patch from the update server, applied to a fixed old file, once
// from memory and once through a source that hands out its bytes a few at a
// time; both ways must agree.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "fuzz_util.h"
#include "update/patch.h"

namespace {

// Keeps the fuzzer from spending its time on allocating new files of up to
// 1 GiB, which the patch code accepts; larger sizes are refused by it
// without allocating, so they still go in.
constexpr uint64_t kMaxFuzzNewSize = uint64_t{1} << 20;

// The old file; fuzz/corpus/make_seeds.py makes its seeds against the same bytes.
const std::string& oldFile() {
  static const std::string old = [] {
    std::string s(1536, '\0');
    for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<char>((i * 31 + (i >> 5)) & 0xff);
    return s;
  }();
  return old;
}

// A patch read like a file: short reads of at most `chunk` bytes into the
// caller's scratch buffer.
class ChunkedSource : public update::PatchSource {
 public:
  ChunkedSource(std::string_view data, size_t chunk) : data_(data), chunk_(chunk) {}

  base::Result<std::string_view> readAt(uint64_t offset, size_t max, char* scratch) override {
    if (offset >= data_.size()) return std::string_view();
    const size_t n = std::min({max, chunk_, data_.size() - static_cast<size_t>(offset)});
    std::memcpy(scratch, data_.data() + offset, n);
    return std::string_view(scratch, n);
  }

 private:
  std::string_view data_;
  size_t chunk_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view patch = fuzz::asText(data, size);
  int64_t newSize = -1;
  if (size >= 32) {
    newSize = update::readSignMagnitude(data + 24);
    if (newSize > static_cast<int64_t>(kMaxFuzzNewSize) &&
        static_cast<uint64_t>(newSize) <= update::kMaxPatchSize) {
      return 0;
    }
  }

  auto fromMemory = update::applyPatch(oldFile(), patch);

  ChunkedSource source(patch, 1 + size % 61);
  update::MemorySink sink;
  auto chunked = update::applyPatch(oldFile(), source, sink);

  if (fromMemory && chunked) {
    FUZZ_CHECK(static_cast<int64_t>(fromMemory->size()) == newSize);
    FUZZ_CHECK(*fromMemory == sink.data());
    return 0;
  }
  if (!fromMemory && !chunked) {
    FUZZ_CHECK(!fromMemory.error().text().empty() && !chunked.error().text().empty());
    return 0;
  }
  // bzip2 checks a block's CRC only once all of the block's output has been
  // taken; whether that happens before the last needed byte is handed out
  // depends on how much input the decompressor had at hand. So damage in a
  // stream may be seen one way and not the other (and then the two ways may
  // also fail for different reasons): a patch that applies one way and not
  // the other must be damaged.
  const base::Error& e = fromMemory ? chunked.error() : fromMemory.error();
  if (e.text() != "corrupt patch" && !e.text().starts_with("bzip2 data invalid")) {
    std::fprintf(stderr, "from memory: %s; in pieces: %s\n",
                 fromMemory ? "ok" : fromMemory.error().text().c_str(),
                 chunked ? "ok" : chunked.error().text().c_str());
    FUZZ_CHECK(!"the two ways of reading the patch differ");
  }
  return 0;
}
