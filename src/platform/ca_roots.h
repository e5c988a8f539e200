// Where the machine keeps its trusted TLS roots. The release executable runs
// on many distributions, each with its own bundle file and folder, so none
// is compiled in: the variables SSL_CERT_FILE and SSL_CERT_DIR come first
// (operators behind a TLS-inspecting proxy set them, as for OpenSSL's own
// tools), then the well-known places of the distributions we run on.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace platform {

// The roots to hand to the TLS library: a PEM bundle file and a folder of
// hashed certificates; an empty member means none.
struct CaRoots {
  std::string file;
  std::string dir;
  bool operator==(const CaRoots&) const = default;
};

enum class PathKind { kMissing, kFile, kDir };

// Bundle files, most common first: Debian and Ubuntu; RHEL, Rocky and
// Fedora (two names of one file); SUSE; older RHEL-like systems; Alpine and
// the BSD-like layouts.
inline constexpr std::string_view kCaBundleFiles[] = {
    "/etc/ssl/certs/ca-certificates.crt",
    "/etc/pki/tls/certs/ca-bundle.crt",
    "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem",
    "/etc/ssl/ca-bundle.pem",
    "/etc/pki/tls/cacert.pem",
    "/etc/ssl/cert.pem",
};

// Folders of hashed certificates (c_rehash / openssl rehash layout).
inline constexpr std::string_view kCaBundleDirs[] = {
    "/etc/ssl/certs",
    "/etc/pki/tls/certs",
};

// macOS: the system's own PEM copy of its built-in roots (since 10.12), and
// no folder (its /etc/ssl/certs is empty). Roots an administrator added to
// the keychain are not in it: those come through SSL_CERT_FILE.
inline constexpr std::string_view kMacCaBundleFiles[] = {
    "/etc/ssl/cert.pem",
};

// Picks the roots. Each of envFile and envDir, when not empty, is taken as
// it stands (no probe: a wrong setting should fail the handshake loudly, not
// fall back to other roots); otherwise the first of `files` the probe calls a
// file, and the first of `dirs` it calls a folder. Pure apart from the probe.
CaRoots pickCaRoots(std::string_view envFile, std::string_view envDir,
                    std::span<const std::string_view> files, std::span<const std::string_view> dirs,
                    const std::function<PathKind(const std::string&)>& probe);

// pickCaRoots over this process's SSL_CERT_FILE and SSL_CERT_DIR, the
// well-known lists (on macOS kMacCaBundleFiles and no folder) and stat(2). Thread-safe (reads the environment only).
CaRoots systemCaRoots();

}  // namespace platform
