#include "platform/ca_roots.h"

#include <sys/stat.h>

#include <cstdlib>

namespace platform {

CaRoots pickCaRoots(std::string_view envFile, std::string_view envDir,
                    std::span<const std::string_view> files, std::span<const std::string_view> dirs,
                    const std::function<PathKind(const std::string&)>& probe) {
  CaRoots roots{std::string(envFile), std::string(envDir)};
  if (roots.file.empty()) {
    for (std::string_view f : files) {
      if (probe(std::string(f)) == PathKind::kFile) {
        roots.file = f;
        break;
      }
    }
  }
  if (roots.dir.empty()) {
    for (std::string_view d : dirs) {
      if (probe(std::string(d)) == PathKind::kDir) {
        roots.dir = d;
        break;
      }
    }
  }
  return roots;
}

CaRoots systemCaRoots() {
  auto env = [](const char* name) {
    const char* v = std::getenv(name);
    return std::string_view(v == nullptr ? "" : v);
  };
  // stat follows links: RHEL's ca-bundle.crt and Debian's /etc/ssl/certs
  // entries are links into the trust store.
  auto probe = [](const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return PathKind::kMissing;
    if (S_ISREG(st.st_mode)) return PathKind::kFile;
    if (S_ISDIR(st.st_mode)) return PathKind::kDir;
    return PathKind::kMissing;
  };
#if defined(__APPLE__)
  return pickCaRoots(env("SSL_CERT_FILE"), env("SSL_CERT_DIR"), kMacCaBundleFiles, {}, probe);
#else
  return pickCaRoots(env("SSL_CERT_FILE"), env("SSL_CERT_DIR"), kCaBundleFiles, kCaBundleDirs,
                     probe);
#endif
}

}  // namespace platform
