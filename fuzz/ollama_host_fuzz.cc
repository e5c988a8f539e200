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

  // The scheme comes from the value ("http" when it names none).
  FUZZ_CHECK(addr.scheme == "http" || value.find(addr.scheme + "://") != std::string_view::npos);

  // A port always follows the last colon, outside the brackets of an IPv6
  // host; the host is never empty (an empty one is 127.0.0.1) and the port
  // is always a number from 0 to 65535 (anything else is the default port).
  const std::string& hp = addr.hostPort;
  const size_t colon = hp.rfind(':');
  FUZZ_CHECK(colon != std::string::npos && colon > 0);
  const size_t bracket = hp.rfind(']');
  FUZZ_CHECK(bracket == std::string::npos || bracket < colon);
  if (hp[0] != '[') FUZZ_CHECK(hp.find(':') == colon);
  const std::string port = hp.substr(colon + 1);
  FUZZ_CHECK(!port.empty() && port.find_first_not_of("0123456789") == std::string::npos &&
             std::stol(port) <= 65535);
  // The base path is empty or "/..." without a trailing "/".
  const std::string& base = addr.basePath;
  FUZZ_CHECK(base.empty() || (base.front() == '/' && base.back() != '/'));
  FUZZ_CHECK(addr.url("/api/tags") == addr.scheme + "://" + hp + base + "/api/tags");

  checkCanonicalIp(value);
  return 0;
}
