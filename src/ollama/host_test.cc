#include "ollama/host.h"

#include <gtest/gtest.h>

namespace ollama {
namespace {

TEST(ParseOllamaHost, Table) {
  struct Case {
    const char* value;
    const char* scheme;
    const char* hostPort;
  } cases[] = {
      {"", "http", "127.0.0.1:11434"},
      {"0.0.0.0", "http", "0.0.0.0:11434"},
      {"10.0.0.5:8000/", "http", "10.0.0.5:8000"},
      {"10.0.0.5:8000///", "http", "10.0.0.5:8000"},
      {"https://10.0.0.5", "https", "10.0.0.5:443"},
      {"http://10.0.0.5", "http", "10.0.0.5:80"},
      {"http://10.0.0.5:9000", "http", "10.0.0.5:9000"},
      {"::1", "http", "[::1]:11434"},
      {"[::1]", "http", "[::1]:11434"},
      {"[::1]:8080", "http", "[::1]:8080"},
      {"http://[::1]", "http", "[::1]:80"},
      {"[[::1]]", "http", "[::1]:11434"},
      {"example.com", "http", "example.com:11434"},
      {"example.com:1234", "http", "example.com:1234"},
      {"https://example.com/", "https", "example.com:443"},
      {"ftp://example.com", "ftp", "example.com:11434"},
      {"HTTP://example.com", "HTTP", "example.com:11434"},  // scheme kept as it is
      {"ftp://", "ftp", "127.0.0.1:11434"},
      {"https:///", "https", "127.0.0.1:443"},
      // host:port texts are taken as they stand, but for an empty host
      // (this machine) and a port that is not one (the default port).
      {":8080", "http", "127.0.0.1:8080"},
      {"http://:8080", "http", "127.0.0.1:8080"},
      {"[]:8080", "http", "127.0.0.1:8080"},
      {"example.com:", "http", "example.com:11434"},
      {"example.com:http", "http", "example.com:11434"},
      {"https://example.com:x", "https", "example.com:443"},
      {"example.com:65535", "http", "example.com:65535"},
      {"example.com:65536", "http", "example.com:11434"},
      {"example.com:-1", "http", "example.com:11434"},
      {"example.com:0080", "http", "example.com:0080"},
      {"[::1]:port", "http", "[::1]:11434"},
      // Blanks and quotes around the value, as unit files and shells leave them.
      {" 127.0.0.1:8080 ", "http", "127.0.0.1:8080"},
      {"\t\"127.0.0.1:8080\"\n", "http", "127.0.0.1:8080"},
      {"'http://10.0.0.5'", "http", "10.0.0.5:80"},
      {" \"' example.com '\" ", "http", "example.com:11434"},
      {"\"\"", "http", "127.0.0.1:11434"},
      {"   ", "http", "127.0.0.1:11434"},
      // The listen-everywhere addresses stay; connecting to them reaches
      // this machine.
      {"0.0.0.0:11500", "http", "0.0.0.0:11500"},
      {"::", "http", "[::]:11434"},
      {"[::]:11500", "http", "[::]:11500"},
      // IP addresses in their canonical text.
      {"::ffff:10.0.0.1", "http", "10.0.0.1:11434"},
      {"2001:DB8:0:0:0:0:0:1", "http", "[2001:db8::1]:11434"},
      {"0:0:0:0:0:0:0:0", "http", "[::]:11434"},
      {"1:0:0:2:0:0:0:3", "http", "[1:0:0:2::3]:11434"},
      {"1:0:2:3:4:5:6:7", "http", "[1:0:2:3:4:5:6:7]:11434"},
      // Not IP addresses: the text itself, with the default port.
      {"010.0.0.1", "http", "010.0.0.1:11434"},
      {"fe80::1%eth0", "http", "[fe80::1%eth0]:11434"},
      {"a:b:c", "http", "[a:b:c]:11434"},
      {"[foo", "http", "[foo:11434"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    const ServerAddress a = parseOllamaHost(c.value);
    EXPECT_EQ(a.scheme, c.scheme);
    EXPECT_EQ(a.hostPort, c.hostPort);
  }
}

TEST(ParseOllamaHost, UrlJoinsSchemeHostAndPath) {
  EXPECT_EQ(parseOllamaHost("https://10.0.0.5").url("/api/tags"), "https://10.0.0.5:443/api/tags");
}

TEST(ParseOllamaHost, APathGoesBeforeTheApiPaths) {
  struct Case {
    const char* value;
    const char* hostPort;
    const char* url;  // of /api/tags
  } cases[] = {
      {"10.0.0.5:8000/", "10.0.0.5:8000", "http://10.0.0.5:8000/api/tags"},
      {"https://proxy.example/ollama", "proxy.example:443",
       "https://proxy.example:443/ollama/api/tags"},
      {"proxy.example:9000/a/b//", "proxy.example:9000", "http://proxy.example:9000/a/b/api/tags"},
      {"[::1]:9000//x", "[::1]:9000", "http://[::1]:9000/x/api/tags"},
      {"/ollama", "127.0.0.1:11434", "http://127.0.0.1:11434/ollama/api/tags"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    const ServerAddress a = parseOllamaHost(c.value);
    EXPECT_EQ(a.hostPort, c.hostPort);
    EXPECT_EQ(a.url("/api/tags"), c.url);
  }
}

TEST(CanonicalIp, Table) {
  struct Case {
    const char* in;
    const char* out;  // "" = not an IP address
  } cases[] = {
      {"1.2.3.4", "1.2.3.4"},
      {"255.255.255.255", "255.255.255.255"},
      {"256.1.1.1", ""},
      {"1.2.3", ""},
      {"1.2.3.4.5", ""},
      {"01.2.3.4", ""},
      {"::", "::"},
      {"::1", "::1"},
      {"1::", "1::"},
      {"0001:0db8::", "1:db8::"},
      {"2001:db8:0:0:1:0:0:1", "2001:db8::1:0:0:1"},  // first of equal runs
      {"::ffff:1.2.3.4", "1.2.3.4"},
      {"::1.2.3.4", "::102:304"},
      {"1:2:3:4:5:6:1.2.3.4", "1:2:3:4:5:6:102:304"},
      {"1:2:3:4:5:6:7:8", "1:2:3:4:5:6:7:8"},
      {"1:2:3:4:5:6:7:8:9", ""},
      {"1:2:3:4:5:6:7::8", ""},  // "::" must stand for at least one group
      {"1::2::3", ""},
      {"12345::", ""},
      {":1::", ""},
      {"1:", ""},
      {"", ""},
      {"g::", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(canonicalIp(c.in), c.out);
  }
}

}  // namespace
}  // namespace ollama
