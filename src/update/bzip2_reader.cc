#include "update/bzip2_reader.h"

#include <algorithm>
#include <limits>

namespace update {
namespace {

// Compressed bytes fed to the decompressor at a time. Large enough that the
// source is asked rarely; an in-memory source hands out its own bytes.
constexpr size_t kChunk = 64 * 1024;

}  // namespace

void Bzip2Reader::StreamDeleter::operator()(bz_stream* s) const {
  BZ2_bzDecompressEnd(s);
  delete s;
}

Bzip2Reader::Bzip2Reader(PatchSource& source, uint64_t offset, uint64_t length)
    : source_(source),
      pos_(offset),
      end_(length == kToEnd || length > kToEnd - offset ? kToEnd : offset + length) {}

Bzip2Reader::~Bzip2Reader() = default;

base::Status Bzip2Reader::refill() {
  const uint64_t left = end_ - pos_;
  if (left == 0) {
    inputDone_ = true;
    return {};
  }
  const size_t want = static_cast<size_t>(std::min<uint64_t>(left, kChunk));
  if (!source_.inMemory() && !scratch_) scratch_ = std::make_unique<char[]>(kChunk);
  auto got = source_.readAt(pos_, want, scratch_.get());
  if (!got) return base::fail(got.error());
  if (got->empty()) {
    inputDone_ = true;
    return {};
  }
  // bzlib's input pointer is not const, but it never writes through it.
  stream_->next_in = const_cast<char*>(got->data());
  stream_->avail_in = static_cast<unsigned>(got->size());
  pos_ += got->size();
  return {};
}

base::Status Bzip2Reader::readFull(std::span<char> out) {
  if (out.empty()) return {};
  if (streamDone_) return base::fail("EOF", base::ErrorKind::kEof);
  if (!stream_) {
    auto s = std::unique_ptr<bz_stream, StreamDeleter>(new bz_stream{});
    if (BZ2_bzDecompressInit(s.get(), 0, 0) != BZ_OK) {
      s.release();  // nothing to end
      return base::fail("bzip2: cannot start the decompressor");
    }
    stream_ = std::move(s);
  }
  size_t done = 0;
  while (done < out.size()) {
    if (stream_->avail_in == 0 && !inputDone_) {
      if (auto st = refill(); !st) return st;
    }
    const size_t room = std::min<size_t>(out.size() - done, std::numeric_limits<unsigned>::max());
    stream_->next_out = out.data() + done;
    stream_->avail_out = static_cast<unsigned>(room);
    const int rc = BZ2_bzDecompress(stream_.get());
    const size_t produced = room - stream_->avail_out;
    done += produced;
    if (rc == BZ_STREAM_END) {
      streamDone_ = true;
      if (done == out.size()) return {};
      return base::fail(done == 0 ? "EOF" : "unexpected EOF", base::ErrorKind::kEof);
    }
    switch (rc) {
      case BZ_OK:
        // No input left and nothing more to give: the stream was cut short.
        if (produced == 0 && stream_->avail_in == 0 && inputDone_) {
          return base::fail("unexpected EOF", base::ErrorKind::kEof);
        }
        break;
      case BZ_DATA_ERROR_MAGIC: return base::fail("bzip2 data invalid: bad magic value");
      case BZ_DATA_ERROR: return base::fail("bzip2 data invalid: damaged stream");
      case BZ_MEM_ERROR: return base::fail("bzip2: out of memory");
      default: return base::failf("bzip2: decompressor error {}", rc);
    }
  }
  return {};
}

}  // namespace update
