#include "update/gzip.h"

#include <zlib.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <new>
#include <stdexcept>

#include <fmt/format.h>

namespace update {
namespace {

struct InflateEnd {
  void operator()(z_stream* s) const {
    inflateEnd(s);
    delete s;
  }
};
using ZStream = std::unique_ptr<z_stream, InflateEnd>;

bool hasGzipMagic(std::string_view data) {
  return data.size() >= 2 && static_cast<unsigned char>(data[0]) == 0x1f &&
         static_cast<unsigned char>(data[1]) == 0x8b;
}

// The length the last member's trailer gives (modulo 4 GiB): a first guess of
// the output size, so the buffer seldom has to grow.
size_t sizeHint(std::string_view data, size_t maxOutput) {
  if (data.size() < 18) return 0;
  const auto* p = reinterpret_cast<const unsigned char*>(data.data() + data.size() - 4);
  const uint32_t isize = p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t{p[3]} << 24);
  return std::min<size_t>(isize, maxOutput);
}

// Makes `s` `n` bytes long (n >= s.size()). A string that outgrows its block
// gets one of exactly `n` bytes: a plain resize may double the block, past
// the cap that `n` respects.
void growTo(std::string& s, size_t n) {
  if (n <= s.capacity()) {
    s.resize(n);
    return;
  }
  std::string bigger;
  bigger.reserve(n);  // an empty string's block is tiny: exactly n
  bigger.append(s);
  bigger.resize(n);
  s.swap(bigger);
}

}  // namespace

base::Result<std::string> gunzip(std::string_view data, size_t maxOutput) {
  if (data.empty()) return base::fail("EOF", base::ErrorKind::kEof);
  if (!hasGzipMagic(data)) return base::fail("gzip: invalid header");

  ZStream zs(new z_stream{});
  if (inflateInit2(zs.get(), 16 + MAX_WBITS) != Z_OK) {
    delete zs.release();
    return base::fail("gzip: cannot start the decompressor");
  }
  std::string out;
  try {
    // The hint is only reserved, not filled: a cut or forged stream ends in
    // bytes that may claim up to maxOutput, and only what really inflates
    // may cost memory.
    try {
      out.reserve(sizeHint(data, maxOutput));
    } catch (const std::bad_alloc&) {
      // Only a hint; the buffer grows as it must.
    }
    growTo(out, std::min<size_t>(4096, maxOutput));
    size_t produced = 0;
    size_t consumed = 0;
    for (;;) {
      if (produced == out.size()) {
        if (out.size() >= maxOutput) {
          return base::failf("gzip: content over the limit of {} bytes", maxOutput);
        }
        // Double, but fill a block already reserved (the hint) before
        // moving to a bigger one, and never past the cap.
        size_t next = std::min(maxOutput, out.size() * 2);
        if (out.capacity() > out.size() && next > out.capacity()) next = out.capacity();
        growTo(out, next);
      }
      const size_t inLeft = data.size() - consumed;
      const size_t outLeft = out.size() - produced;
      zs->next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data() + consumed));
      zs->avail_in = static_cast<uInt>(std::min<size_t>(inLeft, std::numeric_limits<uInt>::max()));
      zs->next_out = reinterpret_cast<Bytef*>(out.data() + produced);
      zs->avail_out =
          static_cast<uInt>(std::min<size_t>(outLeft, std::numeric_limits<uInt>::max()));
      const uInt inBefore = zs->avail_in;
      const uInt outBefore = zs->avail_out;
      const int rc = inflate(zs.get(), Z_NO_FLUSH);
      consumed += inBefore - zs->avail_in;
      produced += outBefore - zs->avail_out;
      if (rc == Z_STREAM_END) {
        const std::string_view rest = data.substr(consumed);
        if (rest.empty()) break;
        // Another member follows; anything else after a member is damage.
        if (!hasGzipMagic(rest)) return base::fail("gzip: invalid header");
        inflateReset(zs.get());
        continue;
      }
      if (rc == Z_DATA_ERROR) {
        const std::string msg = zs->msg ? zs->msg : "damaged data";
        if (msg == "incorrect data check" || msg == "incorrect length check") {
          return base::fail("gzip: invalid checksum");
        }
        if (msg == "incorrect header check" || msg == "unknown compression method" ||
            msg == "unknown header flags set" || msg == "header crc mismatch") {
          return base::fail("gzip: invalid header");
        }
        return base::fail("gzip: " + msg);
      }
      if (rc == Z_MEM_ERROR) return base::fail("gzip: out of memory");
      if (rc == Z_BUF_ERROR) {
        // No progress possible: either the input ran out inside a member, or
        // the output is full (then the loop grows it).
        if (zs->avail_out != 0 && consumed == data.size()) {
          return base::fail("unexpected EOF", base::ErrorKind::kEof);
        }
        continue;
      }
      if (rc != Z_OK) return base::failf("gzip: decompressor error {}", rc);
      if (consumed == data.size() && zs->avail_out != 0) {
        return base::fail("unexpected EOF", base::ErrorKind::kEof);
      }
    }
    out.resize(produced);
  } catch (const std::bad_alloc&) {
    return base::fail("gzip: cannot allocate memory for the content");
  } catch (const std::length_error&) {
    return base::fail("gzip: cannot allocate memory for the content");
  }
  return out;
}

}  // namespace update
