// The OLLAMA_HOST value: the server address made of it always carries a
// port, and the IP addresses in it are read as the C library reads them.
#include <arpa/inet.h>

#include <array>
#include <cstring>
#include <optional>

#include "fuzz_util.h"
#include "ollama/host.h"

namespace {

using Bytes = std::array<unsigned char, 16>;

// The address as 16 bytes (IPv4 as ::ffff:a.b.c.d), as inet_pton reads it.
std::optional<Bytes> libcAddress(const std::string& text) {
  Bytes b{};
  if (inet_pton(AF_INET, text.c_str(), b.data() + 12) == 1) {
    std::memset(b.data(), 0, 10);
    b[10] = b[11] = 0xff;
    return b;
  }
  if (inet_pton(AF_INET6, text.c_str(), b.data()) == 1) return b;
  return std::nullopt;
}

void checkCanonicalIp(std::string_view text) {
  const std::string canonical = ollama::canonicalIp(text);
  if (!canonical.empty()) FUZZ_CHECK(ollama::canonicalIp(canonical) == canonical);
  if (text.find('\0') != std::string_view::npos) {
    FUZZ_CHECK(canonical.empty());
    return;
  }
  const auto want = libcAddress(std::string(text));
  FUZZ_CHECK(want.has_value() == !canonical.empty());
  if (want) {
    const auto got = libcAddress(canonical);
    FUZZ_CHECK(got.has_value() && *got == *want);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view value = fuzz::asText(data, size);
  const ollama::ServerAddress addr = ollama::parseOllamaHost(value);

  const size_t sep = value.find("://");
  FUZZ_CHECK(addr.scheme == (sep == std::string_view::npos ? "http" : value.substr(0, sep)));

  // A port always follows the last colon, outside the brackets of an IPv6
  // host. Host and port are taken as they stand when the value has both,
  // so either may be empty (":" gives ":").
  const std::string& hp = addr.hostPort;
  const size_t colon = hp.rfind(':');
  FUZZ_CHECK(colon != std::string::npos);
  const size_t bracket = hp.rfind(']');
  FUZZ_CHECK(bracket == std::string::npos || bracket < colon);
  if (hp[0] != '[') FUZZ_CHECK(hp.find(':') == colon);
  FUZZ_CHECK(addr.url("/api/tags") == addr.scheme + "://" + hp + "/api/tags");
  // The port is empty only when the value itself ends in a bare colon.
  if (colon + 1 == hp.size()) {
    std::string_view rest = sep == std::string_view::npos ? value : value.substr(sep + 3);
    while (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
    FUZZ_CHECK(!rest.empty() && rest.back() == ':');
  }

  checkCanonicalIp(value);
  return 0;
}
