// Helpers shared by the update module's tests (header only; tests include it).
#pragma once

#include <bzlib.h>
#include <zlib.h>

#include <cstdint>
#include <random>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "platform/process.h"
#include "tests/support/files.h"

namespace update::testkit {

inline std::string randomBytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(rng() & 0xff);
  return s;
}

// A number as a BSDIFF40 patch stores it: eight bytes of magnitude, least
// significant first, with the sign in the top bit; `negativeZero` sets the
// sign bit on a zero.
inline std::string sm(int64_t v, bool negativeZero = false) {
  uint64_t mag = v < 0 ? static_cast<uint64_t>(-(v + 1)) + 1 : static_cast<uint64_t>(v);
  std::string out(8, '\0');
  for (int i = 0; i < 8; ++i) out[i] = static_cast<char>((mag >> (8 * i)) & 0xff);
  if (v < 0 || negativeZero) out[7] = static_cast<char>(out[7] | 0x80);
  return out;
}

// One bzip2 stream holding `raw`.
inline std::string bzip2(std::string_view raw) {
  std::string out(raw.size() + raw.size() / 100 + 600, '\0');
  auto len = static_cast<unsigned>(out.size());
  const int rc = BZ2_bzBuffToBuffCompress(out.data(), &len, const_cast<char*>(raw.data()),
                                          static_cast<unsigned>(raw.size()), 9, 0, 0);
  EXPECT_EQ(rc, BZ_OK);
  out.resize(len);
  return out;
}

// A BSDIFF40 patch made by Debian's bsdiff from two byte strings; empty when
// bsdiff is missing or fails.
inline std::string bsdiff(const testsupport::TempDir& dir, std::string_view oldData,
                          std::string_view newData) {
  testsupport::writeAll(dir.file("bsdiff.old"), oldData);
  testsupport::writeAll(dir.file("bsdiff.new"), newData);
  auto run = platform::runProcess(
      {"bsdiff", dir.file("bsdiff.old"), dir.file("bsdiff.new"), dir.file("bsdiff.patch")});
  if (!run || !run->ok()) return {};
  return testsupport::readAll(dir.file("bsdiff.patch"));
}

inline bool haveBsdiff() { return platform::lookPath("bsdiff").has_value(); }

// One gzip member holding `raw`.
inline std::string gzipOf(std::string_view raw) {
  z_stream zs{};
  EXPECT_EQ(deflateInit2(&zs, 9, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
  std::string out(deflateBound(&zs, raw.size()) + 64, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(raw.data()));
  zs.avail_in = static_cast<uInt>(raw.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&zs, Z_FINISH), Z_STREAM_END);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

}  // namespace update::testkit
