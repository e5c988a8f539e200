#include "update/patch_source.h"

#include <algorithm>
#include <new>
#include <stdexcept>

#include <fmt/format.h>

namespace update {

base::Result<std::string_view> MemoryPatchSource::readAt(uint64_t offset, size_t max, char*) {
  if (offset >= data_.size()) return std::string_view();
  return data_.substr(offset, max);
}

base::Status MemorySink::start(uint64_t newSize) {
  // A size that cannot be reserved fails the patch, it must not end the
  // process. Reserving does not touch the pages; only written bytes do.
  try {
    data_.clear();
    data_.reserve(newSize);
  } catch (const std::bad_alloc&) {
    return base::failf("cannot allocate {} bytes for the new file", newSize);
  } catch (const std::length_error&) {
    return base::failf("cannot allocate {} bytes for the new file", newSize);
  }
  size_ = static_cast<size_t>(newSize);
  pos_ = 0;
  return {};
}

std::span<char> MemorySink::next(size_t max) {
  const size_t n = std::min({max, size_ - pos_, kArea});
  data_.resize(pos_ + n);  // within the reserved capacity: no reallocation
  return std::span<char>(data_.data() + pos_, n);
}

base::Status MemorySink::commit(size_t n) {
  pos_ += n;
  return {};
}

base::Status MemorySink::finish() {
  data_.resize(pos_);
  return {};
}

}  // namespace update
