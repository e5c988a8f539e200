// A bzip2 decompressor over one region of a patch.
#pragma once

#include <bzlib.h>

#include <cstdint>
#include <memory>
#include <span>

#include "base/error.h"
#include "update/patch_source.h"

namespace update {

class Bzip2Reader {
 public:
  static constexpr uint64_t kToEnd = UINT64_MAX;

  // Decompresses the bytes of `source` from `offset` on, at most `length` of
  // them (kToEnd: up to the end of the patch). Reads nothing until asked.
  Bzip2Reader(PatchSource& source, uint64_t offset, uint64_t length);
  ~Bzip2Reader();
  Bzip2Reader(const Bzip2Reader&) = delete;
  Bzip2Reader& operator=(const Bzip2Reader&) = delete;

  // Fills all of `out`. Errors: "EOF" (kind kEof) when the compressed stream
  // had already ended, "unexpected EOF" (kEof) when it ends part way or its
  // input runs out before its end, "bzip2 data invalid: ..." for damaged data,
  // and the source's read errors.
  base::Status readFull(std::span<char> out);

  // What stopped a decode call before its area was full, if anything.
  enum class Stop {
    kNone,
    kStreamEnd,  // the compressed stream ended
    kInputEnd,   // its input ran out before the stream's end
    kReadError,  // the source failed when more input was needed
    kError,      // the decompressor failed (damaged data, no memory)
  };
  struct Decoded {
    size_t size = 0;  // bytes placed at the start of the area
    Stop stop = Stop::kNone;
    base::Error error;  // for kReadError and kError
  };
  // Decompresses into `out` until it is full or something stops it. A
  // decompressor error met as the area fills is reported with the full area:
  // bzip2 checks a block when its last byte is out. readFull is built on it.
  Decoded decode(std::span<char> out);

 private:
  struct StreamDeleter {
    void operator()(bz_stream* s) const;
  };

  base::Status refill();

  PatchSource& source_;
  uint64_t pos_;
  uint64_t end_;
  std::unique_ptr<bz_stream, StreamDeleter> stream_;
  std::unique_ptr<char[]> scratch_;
  bool inputDone_ = false;
  bool streamDone_ = false;
};

}  // namespace update
