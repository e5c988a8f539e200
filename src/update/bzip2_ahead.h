// A bzip2 stream of a patch decompressed ahead of its reader, on a thread of
// its own, into a bounded ring buffer.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <thread>

#include "base/error.h"
#include "update/bzip2_reader.h"
#include "update/patch_source.h"

namespace update {

class Bzip2Ahead {
 public:
  // Bytes decompressed ahead at most (fewer when `limit` is smaller).
  static constexpr size_t kRing = size_t{1} << 20;

  // Decompresses the bytes of `source` from `offset` on, at most `length` of
  // them (Bzip2Reader::kToEnd: up to the end of the patch), giving at most
  // `limit` bytes: a reader never asks for more. Nothing is read before
  // start(). `source` must allow readAt from another thread while this
  // object lives.
  Bzip2Ahead(PatchSource& source, uint64_t offset, uint64_t length, uint64_t limit);
  // Stops the decompression and waits for its thread.
  ~Bzip2Ahead();
  Bzip2Ahead(const Bzip2Ahead&) = delete;
  Bzip2Ahead& operator=(const Bzip2Ahead&) = delete;

  // Starts decompressing on a thread. Where no thread can be started, the
  // bytes are decompressed when read instead.
  void start();

  // Fills all of `out`, with the results and errors of
  // Bzip2Reader::readFull over the same calls. An error met ahead counts
  // only once a read reaches it: a decompressor error met after N bytes
  // fails a read that ends at or past N (bzip2 checks a block as its last
  // byte comes out), the stream's end, its input's end and a read error of
  // the source fail a read that goes past N. Not thread-safe: one reader.
  base::Status readFull(std::span<char> out);

  // The same, handing the bytes to `piece(const char* bytes, size_t n)` in
  // order, a contiguous piece at a time, instead of copying them. Pieces
  // are handed out before the result is known: on an error, those already
  // given are to be dropped.
  template <class Piece>
  base::Status read(size_t n, Piece&& piece);

 private:
  // Decompresses the next piece into the ring; false once the stream is done
  // (ended, failed, stopped or at its limit). With `wait`, first waits for
  // room in the ring.
  bool produce(bool wait);
  void run();
  // Waits until at least one byte past `pos` is decompressed or the stream
  // is done; the lock is held on return.
  void waitPast(std::unique_lock<std::mutex>& lock, uint64_t pos);
  // The error of a read that started at `from` and stopped at `at`, where
  // the decompression stopped.
  base::Status stopError(uint64_t from, uint64_t at) const;

  Bzip2Reader reader_;
  const uint64_t limit_;
  size_t ring_size_ = 0;
  std::unique_ptr<char[]> ring_;
  std::thread thread_;
  bool threaded_ = false;

  std::mutex mu_;
  std::condition_variable produced_cv_;
  std::condition_variable consumed_cv_;
  uint64_t produced_ = 0;  // guarded by mu_
  uint64_t consumed_ = 0;  // written by the reader only, under mu_
  bool done_ = false;      // guarded by mu_; then stop_ and error_ are final
  bool stopping_ = false;  // guarded by mu_
  Bzip2Reader::Stop stop_ = Bzip2Reader::Stop::kNone;
  base::Error error_;
};

template <class Piece>
base::Status Bzip2Ahead::read(size_t n, Piece&& piece) {
  if (n == 0) return {};
  const uint64_t from = consumed_;
  const uint64_t to = from + n;
  std::unique_lock lock(mu_);
  while (consumed_ < to) {
    waitPast(lock, consumed_);
    const uint64_t ready = produced_ - consumed_;
    if (ready == 0) return stopError(from, consumed_);
    const size_t at = static_cast<size_t>(consumed_ % ring_size_);
    const size_t take = static_cast<size_t>(
        std::min<uint64_t>({ready, to - consumed_, ring_size_ - at}));
    lock.unlock();
    piece(ring_.get() + at, take);
    lock.lock();
    consumed_ += take;
    consumed_cv_.notify_one();
  }
  // A decompressor error met right as the last of these bytes came out
  // fails this read, as it would have without decompressing ahead.
  waitPast(lock, to);
  if (produced_ == to && done_ && stop_ == Bzip2Reader::Stop::kError) {
    return base::fail(error_);
  }
  return {};
}

}  // namespace update
