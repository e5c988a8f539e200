#include "tools/devmanager/update_files.h"

#include "platform/files.h"

namespace devtools {

std::string_view updateContentType(std::string_view path) {
  if (path.ends_with(".json")) return "application/json";
  if (path.ends_with(".sig")) return "text/plain; charset=utf-8";
  return "application/octet-stream";
}

std::string_view targetPath(std::string_view target) {
  constexpr std::string_view kScheme = "http://";
  if (target.size() < kScheme.size()) return target;
  for (size_t i = 0; i < kScheme.size(); ++i) {
    // The scheme is case-insensitive (RFC 9110 section 4.2.3).
    const char c = target[i];
    if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != kScheme[i]) return target;
  }
  const size_t slash = target.find('/', kScheme.size());
  return slash == std::string_view::npos ? std::string_view("/") : target.substr(slash);
}

base::Status checkRelativePath(std::string_view rest) {
  if (rest.empty()) return base::fail("empty path");
  if (rest.front() == '/') return base::fail("absolute path");
  if (rest.find('\0') != std::string_view::npos) return base::fail("NUL in path");
  if (rest.find('\\') != std::string_view::npos) return base::fail("backslash in path");
  while (true) {
    const size_t slash = rest.find('/');
    const std::string_view element = rest.substr(0, slash);
    if (element.empty() || element == "." || element == "..") {
      return base::fail("empty, \".\" or \"..\" path element");
    }
    if (slash == std::string_view::npos) return {};
    rest.remove_prefix(slash + 1);
  }
}

base::Result<std::string> resolveUpdateFile(const std::string& rootReal, std::string_view rest) {
  if (auto s = checkRelativePath(rest); !s) return tl::unexpected(s.error());
  const std::string root = rootReal.ends_with('/') ? rootReal : rootReal + "/";
  auto real = platform::resolveLinks(root + std::string(rest));
  if (!real) return tl::unexpected(real.error());
  if (!real->starts_with(root)) return base::fail("outside the update folder");
  return *real;
}

}  // namespace devtools
