// Where the lines meant for the person running the agent go. A module that
// must say something takes an Output from its caller; only cmd decides that
// it is standard output, and tests pass a StringOutput.
#pragma once

#include <mutex>
#include <string>
#include <string_view>

namespace base {

// A sink of whole lines.
class Output {
 public:
  virtual ~Output() = default;

  // Writes `text` followed by "\n". The text is written as given.
  virtual void line(std::string_view text) = 0;
};

// Standard output. Each line goes out with one write to the stream and is
// flushed at once, so it shows promptly also when standard output is a pipe
// or a file (progress lines, a line just before the process image is
// replaced). Thread-safe; lives as long as the process.
Output& stdoutOutput();

// Keeps every line in memory, for tests. Thread-safe.
class StringOutput final : public Output {
 public:
  void line(std::string_view text) override;

  // Everything written so far, each line ending in "\n".
  std::string text() const;

 private:
  mutable std::mutex mu_;
  std::string text_;
};

}  // namespace base
