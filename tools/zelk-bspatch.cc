// zelk-bspatch OLD NEW PATCH: builds NEW from OLD and a BSDIFF40 PATCH with
// the agent's own patch applier. The new file streams through a small window
// into a temporary file beside NEW, which replaces NEW only when the whole
// patch applied (so NEW may be OLD itself).
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "base/error.h"
#include "update/patch.h"

namespace {

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

std::string errnoText(std::string_view op, std::string_view path) {
  return fmt::format("{} {}: {}", op, path, std::strerror(errno));
}

// The patch read straight from its file, at whatever offset a block needs.
class FilePatchSource : public update::PatchSource {
 public:
  FilePatchSource(std::FILE* f, std::string path) : file_(f), path_(std::move(path)) {}

  base::Result<std::string_view> readAt(uint64_t offset, size_t max, char* scratch) override {
    if (std::fseek(file_, static_cast<long>(offset), SEEK_SET) != 0) {
      return base::fail(errnoText("seek", path_));
    }
    const size_t n = std::fread(scratch, 1, max, file_);
    if (n == 0 && std::ferror(file_)) return base::fail(errnoText("read", path_));
    return std::string_view(scratch, n);
  }

 private:
  std::FILE* file_;
  std::string path_;
};

// The whole old file, in one allocation of its exact size.
struct OldFile {
  std::unique_ptr<char[]> data;
  size_t size = 0;
};

base::Result<OldFile> readWhole(const std::string& path) {
  File f(std::fopen(path.c_str(), "rb"));
  if (!f) return base::fail(errnoText("open", path));
  if (std::fseek(f.get(), 0, SEEK_END) != 0) return base::fail(errnoText("seek", path));
  const long size = std::ftell(f.get());
  if (size < 0) return base::fail(errnoText("seek", path));
  std::rewind(f.get());
  OldFile old;
  old.size = static_cast<size_t>(size);
  old.data.reset(new char[old.size + 1]);
  if (std::fread(old.data.get(), 1, old.size, f.get()) != old.size) {
    return base::fail(errnoText("read", path));
  }
  return old;
}

// Writes the new file front to back through a window of at most 1 MiB, so
// only the old file is held whole.
class FileSink : public update::PatchSink {
 public:
  FileSink(std::FILE* f, std::string path) : file_(f), path_(std::move(path)) {}

  base::Status start(uint64_t newSize) override {
    size_ = static_cast<size_t>(std::min<uint64_t>(newSize, kWindow));
    window_.reset(new char[size_ == 0 ? 1 : size_]);
    return {};
  }
  std::span<char> next(size_t max) override {
    return std::span<char>(window_.get() + fill_, std::min(max, size_ - fill_));
  }
  base::Status commit(size_t n) override {
    fill_ += n;
    return fill_ == size_ ? flush() : base::Status();
  }
  base::Status finish() override { return flush(); }

 private:
  static constexpr size_t kWindow = 1 << 20;

  base::Status flush() {
    if (fill_ > 0 && std::fwrite(window_.get(), 1, fill_, file_) != fill_) {
      return base::fail(errnoText("write", path_));
    }
    fill_ = 0;
    return {};
  }

  std::FILE* file_;
  std::string path_;
  std::unique_ptr<char[]> window_;
  size_t size_ = 0;
  size_t fill_ = 0;
};

base::Status run(const std::string& oldPath, const std::string& newPath,
                 const std::string& patchPath) {
  auto old = readWhole(oldPath);
  if (!old) return base::fail(old.error());
  File patchFile(std::fopen(patchPath.c_str(), "rb"));
  if (!patchFile) return base::fail(errnoText("open", patchPath));
  // Reads are large and scattered over three blocks: stdio's buffer would
  // only add a copy.
  std::setvbuf(patchFile.get(), nullptr, _IONBF, 0);
  FilePatchSource source(patchFile.get(), patchPath);

  const std::string tempPath = newPath + ".partial";
  File out(std::fopen(tempPath.c_str(), "wb"));
  if (!out) return base::fail(errnoText("open", tempPath));
  std::setvbuf(out.get(), nullptr, _IONBF, 0);
  FileSink sink(out.get(), tempPath);
  auto applied = update::applyPatch(std::string_view(old->data.get(), old->size), source, sink);
  const bool closed = std::fclose(out.release()) == 0;
  if (applied && !closed) applied = base::fail(errnoText("close", tempPath));
  if (applied && std::rename(tempPath.c_str(), newPath.c_str()) != 0) {
    applied = base::fail(errnoText("rename", tempPath + " " + newPath));
  }
  if (!applied) std::remove(tempPath.c_str());
  return applied;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s oldfile newfile patchfile\n", argv[0]);
    return 1;
  }
  if (auto st = run(argv[1], argv[2], argv[3]); !st) {
    std::fprintf(stderr, "zelk-bspatch: %s\n", st.error().text().c_str());
    return 1;
  }
  return 0;
}
