#include "update/patch.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "update/bzip2_ahead.h"

namespace update {
namespace {

constexpr size_t kHeaderSize = 32;
constexpr std::string_view kMagic = "BSDIFF40";

base::Error corruptPatch() { return base::Error("corrupt patch"); }

// Reads exactly `n` bytes at `offset` into `dst`, with the end-of-data errors
// of a full read: "EOF" when nothing was there, "unexpected EOF" when part was.
base::Status readExactAt(PatchSource& src, uint64_t offset, char* dst, size_t n) {
  size_t done = 0;
  while (done < n) {
    auto got = src.readAt(offset + done, n - done, dst + done);
    if (!got) return base::fail(got.error());
    if (got->empty()) {
      return base::fail(done == 0 ? "EOF" : "unexpected EOF", base::ErrorKind::kEof);
    }
    if (got->data() != dst + done) std::memcpy(dst + done, got->data(), got->size());
    done += got->size();
  }
  return {};
}

// Checks that a block of `length` bytes at `offset` is all there, with the
// errors of reading it whole: "EOF" when it is missing, "unexpected EOF" when
// it is cut short.
base::Status checkBlock(PatchSource& src, uint64_t offset, uint64_t length) {
  if (length == 0) return {};
  char byte;
  auto first = src.readAt(offset, 1, &byte);
  if (!first) return base::fail(first.error());
  if (first->empty()) return base::fail("EOF", base::ErrorKind::kEof);
  auto last = src.readAt(offset + length - 1, 1, &byte);
  if (!last) return base::fail(last.error());
  if (last->empty()) return base::fail("unexpected EOF", base::ErrorKind::kEof);
  return {};
}

// dst[i] += src[i] (mod 256) for n bytes, sixteen at a time.
void addBytes(char* dst, const char* src, size_t n) {
  typedef unsigned char Vec __attribute__((vector_size(16)));
  size_t i = 0;
  for (; i + sizeof(Vec) <= n; i += sizeof(Vec)) {
    Vec a;
    Vec b;
    std::memcpy(&a, dst + i, sizeof a);
    std::memcpy(&b, src + i, sizeof b);
    a += b;
    std::memcpy(dst + i, &a, sizeof a);
  }
  for (; i < n; ++i) {
    dst[i] =
        static_cast<char>(static_cast<unsigned char>(dst[i]) + static_cast<unsigned char>(src[i]));
  }
}

// Adds the old bytes at oldPos .. oldPos+n-1 that lie inside `old` to the n
// bytes at `dst`; positions outside the old file add nothing.
void addOld(char* dst, std::string_view old, int64_t oldPos, size_t n) {
  const auto oldSize = static_cast<int64_t>(old.size());
  if (oldPos >= oldSize) return;
  // oldPos < oldSize here, so oldPos + n cannot overflow.
  const int64_t from = std::max<int64_t>(oldPos, 0);
  const int64_t to = std::min<int64_t>(oldPos + static_cast<int64_t>(n), oldSize);
  if (from >= to) return;
  addBytes(dst + (from - oldPos), old.data() + from, static_cast<size_t>(to - from));
}

// The old position moved on by `n`: it wraps rather than overflows.
int64_t advance(int64_t pos, int64_t n) {
  return static_cast<int64_t>(static_cast<uint64_t>(pos) + static_cast<uint64_t>(n));
}

// The patch shared by the three decompressing threads, one read at a time.
class SharedSource : public PatchSource {
 public:
  explicit SharedSource(PatchSource& inner) : inner_(inner) {}
  base::Result<std::string_view> readAt(uint64_t offset, size_t max, char* scratch) override {
    std::lock_guard lock(mu_);
    return inner_.readAt(offset, max, scratch);
  }
  bool inMemory() const override { return inner_.inMemory(); }

 private:
  PatchSource& inner_;
  std::mutex mu_;
};

}  // namespace

int64_t readSignMagnitude(const unsigned char* b) {
  uint64_t magnitude = b[7] & 0x7f;
  for (int i = 6; i >= 0; --i) magnitude = (magnitude << 8) | b[i];
  const auto value = static_cast<int64_t>(magnitude);
  return (b[7] & 0x80) ? -value : value;
}

base::Status applyPatch(std::string_view old, PatchSource& patch, PatchSink& out,
                        uint64_t maxNewSize) {
  char header[kHeaderSize];
  if (auto st = readExactAt(patch, 0, header, kHeaderSize); !st) return st;
  if (std::string_view(header, kMagic.size()) != kMagic) return base::fail(corruptPatch());
  const auto* h = reinterpret_cast<const unsigned char*>(header);
  const int64_t ctrlLen = readSignMagnitude(h + 8);
  const int64_t diffLen = readSignMagnitude(h + 16);
  const int64_t newSize = readSignMagnitude(h + 24);
  if (ctrlLen < 0 || diffLen < 0 || newSize < 0) return base::fail(corruptPatch());
  if (static_cast<uint64_t>(ctrlLen) > kMaxPatchSize ||
      static_cast<uint64_t>(diffLen) > kMaxPatchSize) {
    return base::failf("patch block of {} bytes over the limit of {} bytes",
                       std::max(ctrlLen, diffLen), kMaxPatchSize);
  }
  if (static_cast<uint64_t>(newSize) > maxNewSize) {
    return base::failf("new size of {} bytes over the limit of {} bytes", newSize, maxNewSize);
  }

  const uint64_t ctrlAt = kHeaderSize;
  const uint64_t diffAt = ctrlAt + static_cast<uint64_t>(ctrlLen);
  const uint64_t extraAt = diffAt + static_cast<uint64_t>(diffLen);
  if (auto st = checkBlock(patch, ctrlAt, static_cast<uint64_t>(ctrlLen)); !st) return st;
  if (auto st = checkBlock(patch, diffAt, static_cast<uint64_t>(diffLen)); !st) return st;

  if (auto st = out.start(static_cast<uint64_t>(newSize)); !st) return st;
  if (newSize == 0) return out.finish();

  // Triples that move nothing cost no output, and bzip2 packs billions of
  // them into a few bytes: their number bounds the work instead.
  const uint64_t maxTriples = static_cast<uint64_t>(newSize) + 1;
  // The three streams are decompressed ahead, side by side, never past what
  // the new size can need: one triple over the bound, and new size bytes of
  // the diff and of the extra block.
  SharedSource shared(patch);
  Bzip2Ahead ctrl(shared, ctrlAt, static_cast<uint64_t>(ctrlLen), (maxTriples + 1) * 24);
  Bzip2Ahead diff(shared, diffAt, static_cast<uint64_t>(diffLen), static_cast<uint64_t>(newSize));
  Bzip2Ahead extra(shared, extraAt, Bzip2Reader::kToEnd, static_cast<uint64_t>(newSize));
  ctrl.start();
  diff.start();
  extra.start();

  int64_t newPos = 0;
  int64_t oldPos = 0;
  uint64_t triples = 0;
  while (newPos < newSize) {
    char triple[24];
    if (auto st = ctrl.readFull(triple); !st) return st;
    if (++triples > maxTriples) return base::fail(corruptPatch());
    const auto* t = reinterpret_cast<const unsigned char*>(triple);
    const int64_t addLen = readSignMagnitude(t);
    const int64_t copyLen = readSignMagnitude(t + 8);
    const int64_t seek = readSignMagnitude(t + 16);

    if (addLen < 0 || addLen > newSize - newPos) return base::fail(corruptPatch());
    for (int64_t left = addLen; left > 0;) {
      std::span<char> area = out.next(static_cast<size_t>(left));
      // Each piece is added to while it is still in the cache.
      char* dst = area.data();
      auto addPiece = [&](const char* bytes, size_t n) {
        std::memcpy(dst, bytes, n);
        addOld(dst, old, oldPos, n);
        dst += n;
        oldPos = advance(oldPos, static_cast<int64_t>(n));
      };
      if (!diff.read(area.size(), addPiece)) return base::fail(corruptPatch());
      if (auto st = out.commit(area.size()); !st) return st;
      const auto n = static_cast<int64_t>(area.size());
      left -= n;
      newPos += n;
    }

    if (copyLen < 0 || copyLen > newSize - newPos) return base::fail(corruptPatch());
    for (int64_t left = copyLen; left > 0;) {
      std::span<char> area = out.next(static_cast<size_t>(left));
      if (!extra.readFull(area)) return base::fail(corruptPatch());
      if (auto st = out.commit(area.size()); !st) return st;
      const auto n = static_cast<int64_t>(area.size());
      left -= n;
      newPos += n;
    }
    oldPos = advance(oldPos, seek);
  }
  return out.finish();
}

base::Result<std::string> applyPatch(std::string_view old, std::string_view patch,
                                     uint64_t maxNewSize) {
  MemoryPatchSource source(patch);
  MemorySink sink;
  if (auto st = applyPatch(old, source, sink, maxNewSize); !st) return base::fail(st.error());
  return std::move(sink.data());
}

}  // namespace update
