// Cuts a byte stream, fed in pieces as it arrives, into lines.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace ollama {

// Lines end in "\n"; a "\r" just before it is dropped; the last line may lack
// the "\n". A line (without its "\n") may be up to maxLine bytes; a longer one
// is an error. Not thread-safe: one reader per stream.
class LineReader {
 public:
  using LineFn = std::function<base::Status(std::string_view line)>;

  explicit LineReader(size_t maxLine);

  // Hands every line completed by `chunk` to onLine, in order. Stops at the
  // first error: onLine's own, or "line longer than N bytes".
  base::Status feed(std::string_view chunk, const LineFn& onLine);

  // At the end of the stream: hands over a last line that lacked its "\n".
  base::Status finish(const LineFn& onLine);

 private:
  base::Status tooLong() const;

  size_t maxLine_;
  std::string pending_;  // the unfinished line
};

}  // namespace ollama
