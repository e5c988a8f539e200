#include "ollama/line_reader.h"

namespace ollama {
namespace {

std::string_view dropCr(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

}  // namespace

LineReader::LineReader(size_t maxLine) : maxLine_(maxLine) { pending_.reserve(maxLine); }

base::Status LineReader::tooLong() const {
  return base::failf("pull reply line longer than {} bytes", maxLine_);
}

base::Status LineReader::feed(std::string_view chunk, const LineFn& onLine) {
  while (!chunk.empty()) {
    const size_t nl = chunk.find('\n');
    const std::string_view piece = chunk.substr(0, nl);
    if (pending_.size() + piece.size() > maxLine_) return tooLong();
    if (nl == std::string_view::npos) {
      pending_.append(piece);
      return {};
    }
    chunk.remove_prefix(nl + 1);
    base::Status s;
    if (pending_.empty()) {
      s = onLine(dropCr(piece));
    } else {
      pending_.append(piece);
      s = onLine(dropCr(pending_));
      pending_.clear();
    }
    if (!s) return s;
  }
  return {};
}

base::Status LineReader::finish(const LineFn& onLine) {
  if (pending_.empty()) return {};
  std::string last;
  last.swap(pending_);
  return onLine(dropCr(last));
}

}  // namespace ollama
