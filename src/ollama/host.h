// The model server's address, taken from the OLLAMA_HOST environment value.
#pragma once

#include <string>
#include <string_view>

namespace ollama {

// A server address: the scheme ("http"), the host-and-port text
// ("127.0.0.1:11434", "[::1]:11434") and a path the API's own paths go under
// (empty, or "/ollama" for a server behind a reverse proxy).
struct ServerAddress {
  std::string scheme;
  std::string hostPort;
  std::string basePath;

  // scheme + "://" + hostPort + basePath + path.
  std::string url(std::string_view path) const;

  friend bool operator==(const ServerAddress&, const ServerAddress&) = default;
};

// Reads an OLLAMA_HOST value (empty when the variable is unset) the way
// Ollama's own tools read it:
//  - blanks and quotes around the value are dropped;
//  - the scheme is the text before the first "://" (kept as it is), else
//    "http"; the default port is 80 for http, 443 for https and 11434 for any
//    other scheme or when no scheme is given;
//  - from the first "/" on is the base path (trailing "/" dropped);
//  - "host:port" (or "[v6]:port") is taken as it stands, except that an
//    empty host is 127.0.0.1 and a port that is not a number from 0 to 65535
//    is the default port;
//  - otherwise the default port is added to the canonical form of an IP
//    address (surrounding brackets ignored), else to the text itself, else to
//    127.0.0.1.
// A host holding a colon is put in square brackets. The listen-everywhere
// hosts 0.0.0.0 and :: are kept: connecting to them reaches this machine.
// Never fails; pure and thread-safe.
ServerAddress parseOllamaHost(std::string_view value);

// The canonical text of an IPv4 or IPv6 address ("::ffff:10.0.0.1" reads as
// 10.0.0.1; IPv6 in lower case with the longest run of zero groups folded to
// "::"), or the empty string when `text` is not an IP address. Zones and
// IPv4 parts with leading zeros are not accepted. Pure and thread-safe.
std::string canonicalIp(std::string_view text);

}  // namespace ollama
