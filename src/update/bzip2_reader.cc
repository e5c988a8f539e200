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
  Decoded d = decode(out);
  switch (d.stop) {
    case Stop::kNone: return {};
    case Stop::kStreamEnd:
      if (d.size == out.size()) return {};
      return base::fail(d.size == 0 ? "EOF" : "unexpected EOF", base::ErrorKind::kEof);
    case Stop::kInputEnd: return base::fail("unexpected EOF", base::ErrorKind::kEof);
    case Stop::kReadError:
    case Stop::kError: break;
  }
  return base::fail(std::move(d.error));
}

Bzip2Reader::Decoded Bzip2Reader::decode(std::span<char> out) {
  Decoded d;
  auto stopWith = [&](Stop stop, base::Error error) {
    d.stop = stop;
    d.error = std::move(error);
    return std::move(d);
  };
  if (streamDone_) return stopWith(Stop::kStreamEnd, {});
  if (!stream_) {
    auto s = std::unique_ptr<bz_stream, StreamDeleter>(new bz_stream{});
    if (BZ2_bzDecompressInit(s.get(), 0, 0) != BZ_OK) {
      s.release();  // nothing to end
      return stopWith(Stop::kError, base::Error("bzip2: cannot start the decompressor"));
    }
    stream_ = std::move(s);
  }
  while (d.size < out.size()) {
    if (stream_->avail_in == 0 && !inputDone_) {
      if (auto st = refill(); !st) return stopWith(Stop::kReadError, st.error());
    }
    const size_t room =
        std::min<size_t>(out.size() - d.size, std::numeric_limits<unsigned>::max());
    stream_->next_out = out.data() + d.size;
    stream_->avail_out = static_cast<unsigned>(room);
    const int rc = BZ2_bzDecompress(stream_.get());
    const size_t produced = room - stream_->avail_out;
    d.size += produced;
    switch (rc) {
      case BZ_STREAM_END:
        streamDone_ = true;
        return stopWith(Stop::kStreamEnd, {});
      case BZ_OK:
        // No input left and nothing more to give: the stream was cut short.
        if (produced == 0 && stream_->avail_in == 0 && inputDone_) {
          return stopWith(Stop::kInputEnd, {});
        }
        break;
      case BZ_DATA_ERROR_MAGIC:
        return stopWith(Stop::kError, base::Error("bzip2 data invalid: bad magic value"));
      case BZ_DATA_ERROR:
        return stopWith(Stop::kError, base::Error("bzip2 data invalid: damaged stream"));
      case BZ_MEM_ERROR: return stopWith(Stop::kError, base::Error("bzip2: out of memory"));
      default:
        return stopWith(Stop::kError, base::Error(fmt::format("bzip2: decompressor error {}", rc)));
    }
  }
  return d;
}

}  // namespace update
