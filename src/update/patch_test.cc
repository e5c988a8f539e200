#include "update/patch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "tests/support/memory.h"
#include "update/test_util.h"

namespace update {
namespace {

using testkit::bzip2;
using testkit::randomBytes;
using testkit::sm;

std::string triple(int64_t add, int64_t copy, int64_t seek) {
  return sm(add) + sm(copy) + sm(seek);
}

// A patch from raw (uncompressed) blocks.
std::string makePatch(std::string_view ctrl, std::string_view diff, std::string_view extra,
                      int64_t newSize, std::string_view magic = "BSDIFF40") {
  const std::string c = bzip2(ctrl);
  const std::string d = bzip2(diff);
  return std::string(magic) + sm(static_cast<int64_t>(c.size())) +
         sm(static_cast<int64_t>(d.size())) + sm(newSize) + c + d + bzip2(extra);
}

TEST(SignMagnitude, Table) {
  const std::pair<std::string, int64_t> cases[] = {
      {sm(0), 0},
      {sm(0, true), 0},
      {sm(1), 1},
      {sm(-1), -1},
      {sm(300), 300},
      {sm(-300), -300},
      {sm(INT64_MAX), INT64_MAX},
      {sm(-INT64_MAX), -INT64_MAX},
      {std::string("\x01\x00\x00\x00\x00\x00\x00\x80", 8), -1},
      {std::string("\x00\x00\x00\x00\x00\x00\x01\x00", 8), int64_t{1} << 48},
  };
  for (const auto& [bytes, want] : cases) {
    EXPECT_EQ(readSignMagnitude(reinterpret_cast<const unsigned char*>(bytes.data())), want)
        << want;
  }
}

// Real patches made by bsdiff over generated file pairs.
TEST(ApplyPatch, MatchesBsdiffOnRealPairs) {
  if (!testkit::haveBsdiff()) GTEST_SKIP() << "bsdiff not installed";
  testsupport::TempDir dir;
  const std::string base = randomBytes(300000, 1);
  std::string edited = base;
  for (size_t at = 1000; at + 8 < edited.size(); at += 7919) edited[at] ^= 0x5a;  // patched bytes
  edited.insert(50000, randomBytes(777, 2));                                      // grown code
  edited.erase(200000, 4096);                                                     // dropped code
  std::string text;  // text-like content with shifted repeats
  for (int i = 0; i < 20000; ++i) text += "line " + std::to_string(i * 7 % 1000) + "\n";
  std::string text2 = text;
  std::reverse(text2.begin() + 1000, text2.begin() + 5000);

  const struct {
    const char* name;
    std::string oldData, newData;
  } cases[] = {
      {"edited", base, edited},
      {"identical", base, base},
      {"unrelated", randomBytes(100000, 3), randomBytes(120000, 4)},
      // bsdiff maps its inputs and cannot take empty files.
      {"from one byte", "x", randomBytes(5000, 5)},
      {"to one byte", randomBytes(5000, 6), "y"},
      {"text", text, text2},
      {"shrunk", base, base.substr(100, 1000)},
  };
  for (const auto& c : cases) {
    const std::string patch = testkit::bsdiff(dir, c.oldData, c.newData);
    ASSERT_FALSE(patch.empty()) << c.name;
    auto got = applyPatch(c.oldData, patch);
    ASSERT_TRUE(got) << c.name << ": " << got.error().text();
    EXPECT_TRUE(*got == c.newData) << c.name;
  }
}

// A sink with a tiny window, to run every piece-wise path of the applier.
class ChunkSink : public PatchSink {
 public:
  explicit ChunkSink(size_t window) : window_(window), buf_(window) {}
  base::Status start(uint64_t) override { return {}; }
  std::span<char> next(size_t max) override {
    return std::span<char>(buf_.data() + fill_, std::min(max, window_ - fill_));
  }
  base::Status commit(size_t n) override {
    fill_ += n;
    if (fill_ == window_) flush();
    return {};
  }
  base::Status finish() override {
    flush();
    return {};
  }
  std::string out;

 private:
  void flush() {
    out.append(buf_.data(), fill_);
    fill_ = 0;
  }
  size_t window_;
  std::vector<char> buf_;
  size_t fill_ = 0;
};

TEST(ApplyPatch, PieceWiseSinkGivesTheSameFile) {
  if (!testkit::haveBsdiff()) GTEST_SKIP() << "bsdiff not installed";
  testsupport::TempDir dir;
  const std::string oldData = randomBytes(100000, 7);
  std::string newData = oldData;
  newData.insert(30000, randomBytes(333, 8));
  for (size_t at = 0; at < newData.size(); at += 997) newData[at] ^= 1;
  const std::string patch = testkit::bsdiff(dir, oldData, newData);
  ASSERT_FALSE(patch.empty());
  for (size_t window : {1, 7, 4096}) {
    MemoryPatchSource source(patch);
    ChunkSink sink(window);
    ASSERT_TRUE(applyPatch(oldData, source, sink)) << window;
    EXPECT_TRUE(sink.out == newData) << window;
  }
}

// Hand-made patches for every way a patch can be wrong.
TEST(ApplyPatch, ReportsEachFault) {
  const std::string old = "abcdefgh";
  const std::string goodCtrl = triple(4, 2, 0);
  const std::string zeros4(4, '\0');
  const std::string good = makePatch(goodCtrl, zeros4, "XY", 6);
  ASSERT_EQ(applyPatch(old, good).value(), "abcdXY");

  auto withLength = [&](int field, int64_t value) {
    std::string p = good;
    p.replace(8 + 8 * field, 8, sm(value));
    return p;
  };
  const std::string ctrlBz = bzip2(goodCtrl);
  const std::string truncatedCtrl = "BSDIFF40" + sm(static_cast<int64_t>(ctrlBz.size())) + sm(10) +
                                    sm(6) + ctrlBz.substr(0, ctrlBz.size() / 2);
  const std::string missingDiff =
      "BSDIFF40" + sm(static_cast<int64_t>(ctrlBz.size())) + sm(10) + sm(6) + ctrlBz;

  struct Case {
    const char* name;
    std::string patch;
    std::string error;
    base::ErrorKind kind = base::ErrorKind::kGeneric;
  };
  const Case cases[] = {
      {"empty patch", "", "EOF", base::ErrorKind::kEof},
      {"short header", good.substr(0, 20), "unexpected EOF", base::ErrorKind::kEof},
      {"other magic", makePatch(goodCtrl, zeros4, "XY", 6, "BSDIFF41"), "corrupt patch"},
      {"negative control length", withLength(0, -1), "corrupt patch"},
      {"negative diff length", withLength(1, -5), "corrupt patch"},
      {"negative new size", withLength(2, -6), "corrupt patch"},
      {"control block cut", truncatedCtrl, "unexpected EOF", base::ErrorKind::kEof},
      {"diff block missing", missingDiff, "EOF", base::ErrorKind::kEof},
      {"control stream ends", makePatch(triple(2, 0, 0), std::string(2, '\0'), "", 6), "EOF",
       base::ErrorKind::kEof},
      {"control stream ends inside a triple",
       makePatch(triple(2, 0, 0) + "\x01\x02\x03", std::string(2, '\0'), "", 6), "unexpected EOF",
       base::ErrorKind::kEof},
      {"add past new size", makePatch(triple(7, 0, 0), std::string(7, '\0'), "", 6),
       "corrupt patch"},
      {"negative add", makePatch(triple(-1, 0, 0), "", "", 6), "corrupt patch"},
      {"copy past new size", makePatch(triple(4, 3, 0), zeros4, "XYZ", 6), "corrupt patch"},
      {"negative copy", makePatch(triple(4, -2, 0), zeros4, "", 6), "corrupt patch"},
      {"diff stream short", makePatch(goodCtrl, std::string(2, '\0'), "XY", 6), "corrupt patch"},
      {"extra stream short", makePatch(goodCtrl, zeros4, "X", 6), "corrupt patch"},
      {"new size over the limit", withLength(2, int64_t{1} << 31),
       "new size of 2147483648 bytes over the limit of 1073741824 bytes"},
      {"block over the limit", withLength(1, int64_t{1} << 40),
       "patch block of 1099511627776 bytes over the limit of 1073741824 bytes"},
  };
  for (const auto& c : cases) {
    auto got = applyPatch(old, c.patch);
    ASSERT_FALSE(got) << c.name;
    EXPECT_EQ(got.error().text(), c.error) << c.name;
    EXPECT_EQ(got.error().kind(), c.kind) << c.name;
  }

  // A damaged control stream reports the decompressor's error as it is.
  std::string damaged = good;
  damaged[32 + 20] ^= 0x55;
  auto got = applyPatch(old, damaged);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text().rfind("bzip2 data invalid", 0), 0u) << got.error().text();
}

// A small patch that claims a new file just under the limit gets no memory
// for it: the output grows with the bytes the blocks really produce.
TEST(ApplyPatch, ClaimedNewSizeIsNotAllocatedUpFront) {
  const int64_t claimed = (int64_t{1} << 30) - 1;
  const struct {
    const char* name;
    std::string patch;
  } cases[] = {
      {"control stream ends", makePatch(triple(4, 0, 0), std::string(4, '\0'), "", claimed)},
      {"add length past the diff block", makePatch(triple(claimed, 0, 0), "ab", "", claimed)},
      {"copy length past the extra block", makePatch(triple(0, claimed, 0), "", "xy", claimed)},
  };
  for (const auto& c : cases) {
    base::Result<std::string> got;
    const long grewKb = testsupport::peakGrowthKb([&] { got = applyPatch("abcdefgh", c.patch); });
    ASSERT_FALSE(got) << c.name;
    if (!testsupport::kSanitizedBuild) {
      EXPECT_LT(grewKb, 64 * 1024) << c.name << ": " << got.error().text();
    }
  }
}

// Triples that move nothing are legal (Debian's bsdiff writes them), but
// no patch yields more than new size + 1 triples: a control block of a few
// bytes could otherwise keep the applier busy for hours.
TEST(ApplyPatch, BoundsTheNumberOfControlTriples) {
  const std::string zero = triple(0, 0, 0);
  auto repeat = [](const std::string& s, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) out += s;
    return out;
  };
  // A MiB of zero triples compresses to a few dozen bytes.
  const size_t bombTriples = (size_t{1} << 20) / 24;
  struct Case {
    const char* name;
    std::string patch;
    std::string want;   // the new file, when it applies
    std::string error;  // else the error
  };
  const Case cases[] = {
      {"four zero triples, then the add: five triples for four bytes",
       makePatch(repeat(zero, 4) + triple(4, 0, 0), "\x01\x01\x01\x01", "", 4), "bcde", ""},
      {"triples that only seek count the same",
       makePatch(repeat(triple(0, 0, 1), 4) + triple(4, 0, 0), std::string(4, '\0'), "", 4), "efgh",
       ""},
      {"empty triples between the steps",
       makePatch(zero + triple(2, 0, 0) + zero + zero + triple(0, 2, 0), std::string(2, '\0'), "XY",
                 4),
       "abXY", ""},
      {"one zero triple more",
       makePatch(repeat(zero, 5) + triple(4, 0, 0), std::string(4, '\0'), "", 4), "",
       "corrupt patch"},
      {"a bomb of zero triples", makePatch(repeat(zero, bombTriples), "", "", 10), "",
       "corrupt patch"},
      {"a bomb of seeks", makePatch(repeat(triple(0, 0, -1), bombTriples), "", "", 1000), "",
       "corrupt patch"},
  };
  for (const auto& c : cases) {
    auto got = applyPatch("abcdefgh", c.patch);
    if (c.error.empty()) {
      ASSERT_TRUE(got) << c.name << ": " << got.error().text();
      EXPECT_EQ(*got, c.want) << c.name;
    } else {
      ASSERT_FALSE(got) << c.name;
      EXPECT_EQ(got.error().text(), c.error) << c.name;
    }
  }
  // A control block that ends at the bound, short of the new size, keeps
  // the end-of-data error.
  auto ends = applyPatch("abcdefgh", makePatch(repeat(zero, 5), "", "", 4));
  ASSERT_FALSE(ends);
  EXPECT_EQ(ends.error().text(), "EOF");
  EXPECT_EQ(ends.error().kind(), base::ErrorKind::kEof);
}

// The caller's bound on the new size: the update's cap on the executable.
TEST(ApplyPatch, RefusesANewSizeOverTheCallersLimit) {
  const std::string patch = makePatch(triple(4, 2, 0), std::string(4, '\0'), "XY", 6);
  const struct {
    uint64_t limit;
    std::string error;  // empty: applies
  } cases[] = {
      {6, ""},
      {5, "new size of 6 bytes over the limit of 5 bytes"},
      {0, "new size of 6 bytes over the limit of 0 bytes"},
  };
  for (const auto& c : cases) {
    auto got = applyPatch("abcdefgh", patch, c.limit);
    if (c.error.empty()) {
      ASSERT_TRUE(got) << c.limit << ": " << got.error().text();
      EXPECT_EQ(*got, "abcdXY");
    } else {
      ASSERT_FALSE(got) << c.limit;
      EXPECT_EQ(got.error().text(), c.error);
    }
  }
}

TEST(ApplyPatch, PositionsOutsideTheOldFileAddNothing) {
  const std::string old = "ABCDEFGH";
  const std::string diff = "\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01";
  // Seek before the start (old positions -3..0), far past the end (101,
  // 102), then straddling the end (6..9).
  const std::string ctrl =
      triple(0, 0, -3) + triple(4, 0, 100) + triple(2, 0, -97) + triple(4, 0, 0);
  auto got = applyPatch(old, makePatch(ctrl, diff, "", 10));
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(*got, std::string("\x01\x01\x01") + "B" + "\x01\x01" + "HI\x01\x01");
  // Old positions that wrap around the 64-bit range add nothing either.
  const std::string wrap = triple(0, 0, INT64_MAX) + triple(0, 0, INT64_MAX) + triple(2, 0, 0);
  auto wrapped = applyPatch(old, makePatch(wrap, "\x01\x01", "", 2));
  ASSERT_TRUE(wrapped) << wrapped.error().text();
  EXPECT_EQ(*wrapped, "\x01\x01");
}

// The bit offsets of the block headers (magic 0x314159265359) in a bzip2
// stream; blocks are not byte-aligned.
std::vector<size_t> blockHeaderBits(std::string_view bz) {
  constexpr uint64_t kBlockMagic = 0x314159265359;
  std::vector<size_t> at;
  uint64_t window = 0;
  for (size_t bit = 0; bit < bz.size() * 8; ++bit) {
    const int b = (static_cast<unsigned char>(bz[bit / 8]) >> (7 - bit % 8)) & 1;
    window = ((window << 1) | static_cast<uint64_t>(b)) & ((uint64_t{1} << 48) - 1);
    if (bit >= 47 && window == kBlockMagic) at.push_back(bit - 47);
  }
  return at;
}

// The three streams are decompressed ahead of the applier, on threads of
// their own, a bounded buffer at a time: streams of several MB go round that
// buffer many times. What ends or fails in a stream must still count only
// where the applier reaches it, with the error it has without reading ahead.
TEST(ApplyPatch, StreamsReadAheadEndAndFailWhereTheApplierReachesThem) {
  const size_t kTriples = 80000;  // 1.9 MB of control stream, 1.3 MB of extra
  const std::string old = randomBytes(kTriples * 8 + 1000, 11);
  const std::string extraBytes = randomBytes(kTriples * 16, 12);  // two bzip2 blocks
  // Each triple adds 8 zero bytes to the next 8 old bytes and copies 16; the
  // seek offsets vary (and come back) so that the control stream is not one
  // pattern repeated, which bzip2 is slow to compress.
  std::string ctrl;
  std::string want;
  for (size_t i = 0; i < kTriples; ++i) {
    const int64_t seek = (i % 2 == 0) ? static_cast<int64_t>(i % 1000) : -static_cast<int64_t>((i - 1) % 1000);
    ctrl += triple(8, 16, seek);
    want += old.substr(i * 8 + (i % 2 == 0 ? 0 : (i - 1) % 1000), 8) + extraBytes.substr(i * 16, 16);
  }
  const std::string zeros(kTriples * 8, '\0');
  const auto newSize = static_cast<int64_t>(want.size());
  // The patch from compressed blocks as given.
  auto assemble = [](const std::string& c, const std::string& d, const std::string& e,
                     int64_t size) {
    return "BSDIFF40" + sm(static_cast<int64_t>(c.size())) + sm(static_cast<int64_t>(d.size())) +
           sm(size) + c + d + e;
  };
  // A compressed stream with one bit of its n-th block header flipped: in
  // the block's magic number (the decompressor fails as the block before it
  // ends) or in its CRC (it fails as the block's last byte comes out). A
  // block number past the last means the last.
  enum Where { kMagic = 0, kCrc = 48 };
  auto damaged = [](std::string bz, size_t block, Where where) {
    const std::vector<size_t> at = blockHeaderBits(bz);
    EXPECT_GE(at.size(), 2u);
    const size_t bit = at.at(std::min(block, at.size() - 1)) + where + 3;
    bz[bit / 8] = static_cast<char>(bz[bit / 8] ^ (0x80 >> (bit % 8)));
    return bz;
  };
  const std::string ctrlBz = bzip2(ctrl);
  const std::string diffBz = bzip2(zeros);
  const std::string extraBz = bzip2(extraBytes);
  // Only the first 40,000 triples, which need 640,000 bytes of the extra
  // stream; its second block (from 900,000 bytes on) is damaged, and within
  // what the new size (960,000 bytes) lets the stream be read ahead.
  const size_t kFew = 40000;
  const std::string fewWant = want.substr(0, kFew * 24);
  const std::string fewPatch = assemble(bzip2(ctrl.substr(0, kFew * 24)), diffBz,
                                        damaged(extraBz, 1, kMagic), static_cast<int64_t>(kFew) * 24);

  struct Case {
    const char* name;
    std::string patch;
    std::string want;   // the new file, when it applies
    std::string error;  // else the error
    base::ErrorKind kind = base::ErrorKind::kGeneric;
  };
  const Case cases[] = {
      {"every stream ends exactly where the new size is reached",
       assemble(ctrlBz, diffBz, extraBz, newSize), want, ""},
      {"bytes after the needed ones never count", fewPatch, fewWant, ""},
      {"control stream one triple short",
       assemble(bzip2(ctrl.substr(0, ctrl.size() - 24)), diffBz, extraBz, newSize), "", "EOF",
       base::ErrorKind::kEof},
      {"control stream ends inside its last triple",
       assemble(bzip2(ctrl.substr(0, ctrl.size() - 5)), diffBz, extraBz, newSize), "",
       "unexpected EOF", base::ErrorKind::kEof},
      {"control block cut deep inside",
       assemble(ctrlBz.substr(0, ctrlBz.size() * 3 / 4), diffBz, extraBz, newSize), "",
       "unexpected EOF", base::ErrorKind::kEof},
      {"diff stream one byte short", assemble(ctrlBz, bzip2(zeros.substr(1)), extraBz, newSize),
       "", "corrupt patch"},
      {"extra stream one byte short",
       assemble(ctrlBz, diffBz, bzip2(extraBytes.substr(1)), newSize), "", "corrupt patch"},
      {"damage deep in the extra stream",
       assemble(ctrlBz, diffBz, damaged(extraBz, 1, kMagic), newSize), "", "corrupt patch"},
      {"damage deep in the control stream",
       assemble(damaged(ctrlBz, 99, kMagic), diffBz, extraBz, newSize), "",
       "bzip2 data invalid: damaged stream"},
      {"control stream's last block fails its CRC as the last triple comes out",
       assemble(damaged(ctrlBz, 99, kCrc), diffBz, extraBz, newSize), "",
       "bzip2 data invalid: damaged stream"},
  };
  for (const auto& c : cases) {
    auto got = applyPatch(old, c.patch);
    if (c.error.empty()) {
      ASSERT_TRUE(got) << c.name << ": " << got.error().text();
      EXPECT_TRUE(*got == c.want) << c.name;
    } else {
      ASSERT_FALSE(got) << c.name;
      EXPECT_EQ(got.error().text(), c.error) << c.name;
      EXPECT_EQ(got.error().kind(), c.kind) << c.name;
    }
  }
}

// A patch whose reads fail from some offset on, as a file on a bad disk.
class FailingSource : public PatchSource {
 public:
  FailingSource(std::string_view data, uint64_t failFrom) : data_(data), failFrom_(failFrom) {}
  base::Result<std::string_view> readAt(uint64_t offset, size_t max, char* scratch) override {
    if (offset + max > failFrom_) return base::fail("read error");
    const std::string_view part = offset >= data_.size() ? "" : data_.substr(offset, max);
    std::copy(part.begin(), part.end(), scratch);
    return std::string_view(scratch, part.size());
  }

 private:
  std::string_view data_;
  uint64_t failFrom_;
};

TEST(ApplyPatch, ReadErrorsCountOnlyWhereTheApplierNeedsTheBytes) {
  const std::string old = randomBytes(200000, 13);
  const std::string extraBytes = randomBytes(100000, 14);
  const std::string zeros(200000, '\0');
  const std::string ctrlBz = bzip2(triple(200000, 0, 0));
  const std::string copyCtrlBz = bzip2(triple(200000, 100000, 0));
  const struct {
    const char* name;
    std::string patch;
    int64_t newSize;
    std::string error;  // empty: applies
  } cases[] = {
      {"extra block unreadable, none of it needed", ctrlBz, 200000, ""},
      {"extra block unreadable and needed", copyCtrlBz, 300000, "corrupt patch"},
  };
  for (const auto& c : cases) {
    const std::string diffBz = bzip2(zeros);
    const std::string patch = "BSDIFF40" + sm(static_cast<int64_t>(c.patch.size())) +
                              sm(static_cast<int64_t>(diffBz.size())) + sm(c.newSize) + c.patch +
                              diffBz + bzip2(extraBytes);
    FailingSource source(patch, 32 + c.patch.size() + diffBz.size() + 10);
    MemorySink sink;
    auto got = applyPatch(old, source, sink);
    if (c.error.empty()) {
      ASSERT_TRUE(got) << c.name << ": " << got.error().text();
      EXPECT_TRUE(sink.data() == old) << c.name;
    } else {
      ASSERT_FALSE(got) << c.name;
      EXPECT_EQ(got.error().text(), c.error) << c.name;
    }
  }
  // In the control block the source's error is returned as it is.
  const std::string diffBz = bzip2(zeros);
  const std::string patch = "BSDIFF40" + sm(static_cast<int64_t>(ctrlBz.size())) +
                            sm(static_cast<int64_t>(diffBz.size())) + sm(200000) + ctrlBz +
                            diffBz + bzip2("");
  FailingSource source(patch, 33);
  MemorySink sink;
  auto got = applyPatch(old, source, sink);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text(), "read error");
}

TEST(ApplyPatch, ReadsOnlyWhatTheNewSizeNeeds) {
  // New size 0: blocks are never decompressed, garbage or not.
  const std::string garbage = "BSDIFF40" + sm(3) + sm(3) + sm(0) + "xxxyyyzzz";
  auto empty = applyPatch("old", garbage);
  ASSERT_TRUE(empty) << empty.error().text();
  EXPECT_EQ(*empty, "");
  // More triples than needed: the extra ones are never read, even bad ones.
  const std::string ctrl = triple(3, 0, 0) + triple(-1, -1, 0);
  auto got = applyPatch("abc", makePatch(ctrl, std::string(3, '\0'), "", 3));
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(*got, "abc");
}

}  // namespace
}  // namespace update
