// The model server's address, taken from the OLLAMA_HOST environment value.
#pragma once

#include <string>
#include <string_view>

namespace ollama {

// A server address without a path: the scheme ("http") and the host-and-port
// text ("127.0.0.1:11434", "[::1]:11434").
struct ServerAddress {
  std::string scheme;
  std::string hostPort;

  // scheme + "://" + hostPort + path.
  std::string url(std::string_view path) const;

  friend bool operator==(const ServerAddress&, const ServerAddress&) = default;
};

// Reads an OLLAMA_HOST value (empty when the variable is unset):
//  - the scheme is the text before the first "://" (kept as it is), else
//    "http"; the default port is 80 for http, 443 for https and 11434 for any
//    other scheme or when no scheme is given;
//  - trailing "/" are dropped;
//  - "host:port" (or "[v6]:port") is taken as it stands;
//  - otherwise the default port is added to the canonical form of an IP
//    address (surrounding brackets ignored), else to the text itself, else to
//    127.0.0.1.
// A host holding a colon is put in square brackets. Never fails; pure and
// thread-safe.
ServerAddress parseOllamaHost(std::string_view value);

// The canonical text of an IPv4 or IPv6 address ("::ffff:10.0.0.1" reads as
// 10.0.0.1; IPv6 in lower case with the longest run of zero groups folded to
// "::"), or the empty string when `text` is not an IP address. Zones and
// IPv4 parts with leading zeros are not accepted. Pure and thread-safe.
std::string canonicalIp(std::string_view text);

}  // namespace ollama
