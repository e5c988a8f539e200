#include "ollama/line_reader.h"

#include <gtest/gtest.h>

#include <vector>

namespace ollama {
namespace {

struct Collected {
  std::vector<std::string> lines;
  base::Status status;
};

Collected run(size_t maxLine, const std::vector<std::string>& chunks) {
  Collected c;
  LineReader reader(maxLine);
  auto onLine = [&](std::string_view l) -> base::Status {
    c.lines.emplace_back(l);
    return {};
  };
  for (const auto& chunk : chunks) {
    c.status = reader.feed(chunk, onLine);
    if (!c.status) return c;
  }
  c.status = reader.finish(onLine);
  return c;
}

TEST(LineReader, SplitsAcrossChunksDropsCrAndKeepsLastLine) {
  auto c = run(100, {"ab", "c\r\nde\n", "\nf", "g"});
  ASSERT_TRUE(c.status);
  EXPECT_EQ(c.lines, (std::vector<std::string>{"abc", "de", "", "fg"}));

  c = run(100, {"a\n"});
  EXPECT_EQ(c.lines, std::vector<std::string>{"a"});  // no empty line after the last "\n"
}

TEST(LineReader, LineAtTheLimitPassesLongerFails) {
  auto c = run(5, {"12", "345\n", "12345"});
  ASSERT_TRUE(c.status);
  EXPECT_EQ(c.lines, (std::vector<std::string>{"12345", "12345"}));

  c = run(5, {"123", "456\n"});
  ASSERT_FALSE(c.status);
  EXPECT_EQ(c.status.error().text(), "pull reply line longer than 5 bytes");
  EXPECT_TRUE(c.lines.empty());
}

TEST(LineReader, StopsAtTheCallbacksError) {
  LineReader reader(100);
  int calls = 0;
  auto s = reader.feed("a\nb\nc\n", [&](std::string_view l) -> base::Status {
    ++calls;
    if (l == "b") return base::fail("stop");
    return {};
  });
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().text(), "stop");
  EXPECT_EQ(calls, 2);
}

}  // namespace
}  // namespace ollama
