// Where a binary patch's bytes come from, and where the new file goes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"

namespace update {

// Random access to the patch, so that its three compressed blocks can be
// decompressed side by side without holding them in memory.
class PatchSource {
 public:
  virtual ~PatchSource() = default;
  // Up to `max` bytes starting at `offset`: a view into the source's own
  // memory or into `scratch` (room for at least `max` bytes). An empty view
  // means the patch ends before `offset`. Errors are the source's read errors.
  virtual base::Result<std::string_view> readAt(uint64_t offset, size_t max, char* scratch) = 0;
  // Whether readAt hands out views of its own memory (then no scratch is used).
  virtual bool inMemory() const { return false; }
};

// A patch held in memory (a downloaded body). The bytes must outlive it.
class MemoryPatchSource : public PatchSource {
 public:
  explicit MemoryPatchSource(std::string_view data) : data_(data) {}
  base::Result<std::string_view> readAt(uint64_t offset, size_t max, char* scratch) override;
  bool inMemory() const override { return true; }

 private:
  std::string_view data_;
};

// The new file, produced strictly front to back.
class PatchSink {
 public:
  virtual ~PatchSink() = default;
  // Called once, before any byte, with the new file's size.
  virtual base::Status start(uint64_t newSize) = 0;
  // A writable area at the current end of the output, 1 to `max` bytes long
  // (`max` is never more than what the new size leaves).
  virtual std::span<char> next(size_t max) = 0;
  // The first `n` bytes of the last area are final.
  virtual base::Status commit(size_t n) = 0;
  // All bytes are in place.
  virtual base::Status finish() = 0;
};

// Collects the new file in one buffer. The new size is only reserved; the
// buffer grows as bytes arrive, at most kArea at a time, so a patch that
// claims a large file but does not deliver it touches little memory.
class MemorySink : public PatchSink {
 public:
  static constexpr size_t kArea = size_t{1} << 20;

  base::Status start(uint64_t newSize) override;
  std::span<char> next(size_t max) override;
  base::Status commit(size_t n) override;
  base::Status finish() override;

  // The new file; complete after finish().
  std::string& data() { return data_; }

 private:
  std::string data_;
  size_t size_ = 0;
  size_t pos_ = 0;
};

}  // namespace update
