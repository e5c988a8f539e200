#include "update/gzip.h"

#include <gtest/gtest.h>

#include "tests/support/memory.h"
#include "update/test_util.h"

namespace update {
namespace {

using testkit::gzipOf;

TEST(Gunzip, ReadsWholeStreams) {
  const std::string big = testkit::randomBytes(300000, 11) + std::string(200000, 'a');
  EXPECT_EQ(gunzip(gzipOf(big), 1 << 20).value(), big);
  EXPECT_EQ(gunzip(gzipOf(""), 1 << 20).value(), "");
  // Several members in a row read as one content.
  EXPECT_EQ(gunzip(gzipOf("hello ") + gzipOf("world"), 1 << 20).value(), "hello world");
}

TEST(Gunzip, RejectsDamage) {
  const std::string good = gzipOf(testkit::randomBytes(5000, 12));
  std::string badCrc = good;
  badCrc[badCrc.size() - 6] ^= 1;  // inside the CRC-32 of the trailer
  std::string badLength = good;
  badLength[badLength.size() - 2] ^= 1;
  std::string badData = good;
  badData[good.size() / 2] ^= 0xff;

  const std::pair<std::string, std::string> cases[] = {
      {"", "EOF"},
      {"\x7f"
       "ELF not gzip at all",
       "gzip: invalid header"},
      {good.substr(0, good.size() - 3), "unexpected EOF"},
      {good.substr(0, 12), "unexpected EOF"},
      {badCrc, "gzip: invalid checksum"},
      {badLength, "gzip: invalid checksum"},
      {good + "trailing", "gzip: invalid header"},
  };
  for (const auto& [data, want] : cases) {
    auto got = gunzip(data, 1 << 20);
    ASSERT_FALSE(got) << want;
    EXPECT_EQ(got.error().text(), want);
  }
  auto damaged = gunzip(badData, 1 << 20);
  ASSERT_FALSE(damaged);
  EXPECT_EQ(damaged.error().text().rfind("gzip: ", 0), 0u) << damaged.error().text();
}

TEST(Gunzip, StopsAtTheLimit) {
  // A small stream that inflates past the limit is refused, however its
  // trailer lies about the size.
  const std::string bomb = gzipOf(std::string(5 << 20, '\0'));
  auto got = gunzip(bomb, 1 << 20);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text(), "gzip: content over the limit of 1048576 bytes");
  EXPECT_EQ(gunzip(gzipOf(std::string(1 << 20, 'x')), 1 << 20).value().size(), size_t{1} << 20);
}

// The buffer grows by doubling, but never past the cap: a plain resize of a
// string may double its block beyond the size asked for.
TEST(Gunzip, BufferNeverOutgrowsTheCap) {
  const size_t cap = (size_t{7} << 20) / 2;  // 3.5 MiB, not a power of two
  const std::string big = testkit::randomBytes(3 << 20, 14);
  const struct {
    const char* name;
    std::string data;
    size_t size;
  } cases[] = {
      {"trailer gives the size", gzipOf(big), big.size()},
      {"last member's trailer says 1 byte", gzipOf(big) + gzipOf("x"), big.size() + 1},
      {"content exactly at the cap", gzipOf(std::string(cap, 'z')), cap},
      {"empty last member", gzipOf(std::string(cap - 1, 'y')) + gzipOf(""), cap - 1},
  };
  for (const auto& c : cases) {
    auto got = gunzip(c.data, cap);
    ASSERT_TRUE(got) << c.name << ": " << got.error().text();
    EXPECT_EQ(got->size(), c.size) << c.name;
    EXPECT_LE(got->capacity(), cap) << c.name;
  }
}

// A download cut short ends in bytes of the stream, not in the trailer's
// length; whatever they claim must not be allocated up front.
TEST(Gunzip, CutStreamDoesNotAllocateWhatItsLastBytesClaim) {
  std::string cut = gzipOf(testkit::randomBytes(200000, 13));
  cut.resize(cut.size() / 2);
  cut.replace(cut.size() - 4, 4, "\xff\xff\xff\x3f");  // reads as about 1 GiB
  base::Result<std::string> got;
  const long grewKb = testsupport::peakGrowthKb([&] { got = gunzip(cut, size_t{1} << 30); });
  ASSERT_FALSE(got);
  if (!testsupport::kSanitizedBuild) {
    EXPECT_LT(grewKb, 64 * 1024) << got.error().text();
  }
}

}  // namespace
}  // namespace update
