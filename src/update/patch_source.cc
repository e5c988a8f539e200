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
  // A size that cannot be allocated fails the patch, it must not end the
  // process.
  try {
    data_.assign(newSize, '\0');
  } catch (const std::bad_alloc&) {
    return base::failf("cannot allocate {} bytes for the new file", newSize);
  } catch (const std::length_error&) {
    return base::failf("cannot allocate {} bytes for the new file", newSize);
  }
  pos_ = 0;
  return {};
}

std::span<char> MemorySink::next(size_t max) {
  return std::span<char>(data_.data() + pos_, std::min(max, data_.size() - pos_));
}

base::Status MemorySink::commit(size_t n) {
  pos_ += n;
  return {};
}

}  // namespace update
