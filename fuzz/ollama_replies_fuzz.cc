// The model server's replies: the model list, the lines of a pull reply (cut
// into lines from pieces as they arrive) and the generate reply. The first
// byte chooses the reply; the rest is its body.
#include <algorithm>
#include <vector>

#include "fuzz_util.h"
#include "ollama/line_reader.h"
#include "ollama/types.h"

namespace {

void checkDecoderError(const base::Error& e) { FUZZ_CHECK(e.text().starts_with("json: ")); }

void listReply(std::string_view body) {
  auto list = ollama::decodeListResponse(body);
  if (!list) checkDecoderError(list.error());
  auto error = ollama::decodeErrorMember(body);
  if (!error) checkDecoderError(error.error());
}

void generateReply(std::string_view body) {
  auto reply = ollama::decodeGenerateResponse(body);
  if (!reply) checkDecoderError(reply.error());
}

// Lines as the pull reply gives them to its handler.
struct Lines {
  std::vector<std::string> lines;
  base::Status status;
};

// Feeds `body` in pieces of `piece` bytes (everything at once for 0) and
// decodes every line the way a pull does.
Lines readLines(std::string_view body, size_t maxLine, size_t piece) {
  Lines got;
  ollama::LineReader reader(maxLine);
  const ollama::LineReader::LineFn onLine = [&](std::string_view line) -> base::Status {
    got.lines.emplace_back(line);
    FUZZ_CHECK(line.size() <= maxLine);
    FUZZ_CHECK(line.find('\n') == std::string_view::npos);
    auto message = ollama::decodeErrorMember(line);
    if (!message) checkDecoderError(message.error());
    auto progress = ollama::decodeProgressResponse(line);
    if (!progress) checkDecoderError(progress.error());
    return {};
  };
  const size_t step = piece == 0 ? std::max<size_t>(body.size(), 1) : piece;
  for (size_t at = 0; at < body.size(); at += step) {
    got.status = reader.feed(body.substr(at, step), onLine);
    if (!got.status) return got;
  }
  got.status = reader.finish(onLine);
  return got;
}

void pullReply(std::string_view body, uint8_t shape) {
  // Short line limits reach the "line longer than" path without huge inputs.
  const size_t maxLine = 1 + (shape & 0x3f) * 8;
  const Lines whole = readLines(body, maxLine, 0);
  const Lines pieces = readLines(body, maxLine, 1 + (shape >> 6));
  // How the bytes arrive does not change the lines.
  FUZZ_CHECK(whole.lines == pieces.lines);
  FUZZ_CHECK(whole.status.has_value() == pieces.status.has_value());
  if (!whole.status) FUZZ_CHECK(whole.status.error().text() == pieces.status.error().text());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view body = fuzz::asText(data, size);
  const uint8_t choice = fuzz::takeByte(body);
  switch (choice % 3) {
    case 0: listReply(body); break;
    case 1: pullReply(body, choice); break;
    default: generateReply(body); break;
  }
  return 0;
}
