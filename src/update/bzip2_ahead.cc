#include "update/bzip2_ahead.h"

#include <cassert>
#include <cstring>
#include <exception>
#include <new>
#include <system_error>

namespace update {
namespace {

// Bytes decompressed per step: small enough that the reader starts early,
// large enough that the lock is taken rarely.
constexpr size_t kStep = size_t{128} << 10;

}  // namespace

Bzip2Ahead::Bzip2Ahead(PatchSource& source, uint64_t offset, uint64_t length, uint64_t limit)
    : reader_(source, offset, length), limit_(limit) {}

Bzip2Ahead::~Bzip2Ahead() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  consumed_cv_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void Bzip2Ahead::start() {
  assert(!ring_);
  ring_size_ = static_cast<size_t>(std::max<uint64_t>(1, std::min<uint64_t>(kRing, limit_)));
  // Not zeroed: pages are touched only as far as the stream fills them.
  ring_.reset(new char[ring_size_]);
  if (limit_ == 0) return;
  try {
    thread_ = std::thread([this] { run(); });
    threaded_ = true;
  } catch (const std::system_error&) {
    // No thread to be had: the reader decompresses as it goes.
  }
}

void Bzip2Ahead::run() {
  try {
    while (produce(true)) {
    }
  } catch (const std::exception& e) {
    std::lock_guard lock(mu_);
    done_ = true;
    stop_ = Bzip2Reader::Stop::kError;
    error_ = base::Error(std::string("bzip2: ") + e.what());
    produced_cv_.notify_one();
  }
}

bool Bzip2Ahead::produce(bool wait) {
  size_t at = 0;
  size_t room = 0;
  {
    std::unique_lock lock(mu_);
    if (wait) {
      consumed_cv_.wait(lock, [&] { return stopping_ || produced_ - consumed_ < ring_size_; });
    }
    if (stopping_ || done_) return false;
    if (produced_ == limit_) {
      done_ = true;
      produced_cv_.notify_one();
      return false;
    }
    at = static_cast<size_t>(produced_ % ring_size_);
    room = static_cast<size_t>(std::min<uint64_t>(
        {ring_size_ - at, ring_size_ - (produced_ - consumed_), limit_ - produced_, kStep}));
  }
  // The area [at, at + room) is free: the reader touches only bytes below
  // produced_, and consumed_ only grows.
  Bzip2Reader::Decoded d = reader_.decode(std::span<char>(ring_.get() + at, room));
  std::lock_guard lock(mu_);
  produced_ += d.size;
  if (d.stop != Bzip2Reader::Stop::kNone) {
    done_ = true;
    stop_ = d.stop;
    error_ = std::move(d.error);
  }
  produced_cv_.notify_one();
  return !done_;
}

void Bzip2Ahead::waitPast(std::unique_lock<std::mutex>& lock, uint64_t pos) {
  while (produced_ <= pos && !done_) {
    if (threaded_) {
      produced_cv_.wait(lock);
    } else {
      lock.unlock();
      produce(false);
      lock.lock();
    }
  }
}

base::Status Bzip2Ahead::stopError(uint64_t from, uint64_t at) const {
  switch (stop_) {
    case Bzip2Reader::Stop::kStreamEnd:
      return base::fail(at == from ? "EOF" : "unexpected EOF", base::ErrorKind::kEof);
    case Bzip2Reader::Stop::kInputEnd:
      return base::fail("unexpected EOF", base::ErrorKind::kEof);
    case Bzip2Reader::Stop::kReadError:
    case Bzip2Reader::Stop::kError: return base::fail(error_);
    case Bzip2Reader::Stop::kNone: break;
  }
  // Only a read past the limit gets here, and readers never ask for more.
  assert(false);
  return base::fail("unexpected EOF", base::ErrorKind::kEof);
}

base::Status Bzip2Ahead::readFull(std::span<char> out) {
  char* dst = out.data();
  return read(out.size(), [&](const char* bytes, size_t n) {
    std::memcpy(dst, bytes, n);
    dst += n;
  });
}

}  // namespace update
