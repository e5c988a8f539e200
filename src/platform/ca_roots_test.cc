#include "platform/ca_roots.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <map>
#include <thread>

#include "platform/http.h"
#include "tests/support/fake_tools.h"

namespace platform {
namespace {

using Layout = std::map<std::string, PathKind>;

// The trust stores of the distributions the agent runs on, as stat(2) sees
// them (links followed).
const Layout kDebian = {
    {"/etc/ssl/certs/ca-certificates.crt", PathKind::kFile},
    {"/etc/ssl/certs", PathKind::kDir},
};
const Layout kRhel = {
    {"/etc/pki/tls/certs/ca-bundle.crt", PathKind::kFile},
    {"/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem", PathKind::kFile},
    {"/etc/pki/tls/cert.pem", PathKind::kFile},
    {"/etc/pki/tls/certs", PathKind::kDir},
    {"/etc/ssl/certs", PathKind::kDir},
};
const Layout kRhelTrustOnly = {
    {"/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem", PathKind::kFile},
};
const Layout kSuse = {
    {"/etc/ssl/ca-bundle.pem", PathKind::kFile},
    {"/etc/ssl/certs", PathKind::kDir},
};
const Layout kAlpine = {
    {"/etc/ssl/cert.pem", PathKind::kFile},
};
// A folder where a bundle file is expected is no bundle.
const Layout kOddDebian = {
    {"/etc/ssl/certs/ca-certificates.crt", PathKind::kDir},
    {"/etc/ssl/cert.pem", PathKind::kFile},
    {"/etc/ssl/certs", PathKind::kFile},
    {"/etc/pki/tls/certs", PathKind::kDir},
};

TEST(PickCaRoots, Table) {
  struct Case {
    const char* name;
    const Layout& layout;
    const char* envFile;
    const char* envDir;
    CaRoots want;
  };
  const Case cases[] = {
      {"debian", kDebian, "", "", {"/etc/ssl/certs/ca-certificates.crt", "/etc/ssl/certs"}},
      {"rhel", kRhel, "", "", {"/etc/pki/tls/certs/ca-bundle.crt", "/etc/ssl/certs"}},
      {"rhel trust store only",
       kRhelTrustOnly,
       "",
       "",
       {"/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem", ""}},
      {"suse", kSuse, "", "", {"/etc/ssl/ca-bundle.pem", "/etc/ssl/certs"}},
      {"alpine", kAlpine, "", "", {"/etc/ssl/cert.pem", ""}},
      {"wrong kinds skipped", kOddDebian, "", "", {"/etc/ssl/cert.pem", "/etc/pki/tls/certs"}},
      {"nothing", Layout{}, "", "", {"", ""}},
      // The variables win over what the machine has, each on its own.
      {"env file", kDebian, "/corp/ca.pem", "", {"/corp/ca.pem", "/etc/ssl/certs"}},
      {"env dir", kRhel, "", "/corp/certs", {"/etc/pki/tls/certs/ca-bundle.crt", "/corp/certs"}},
      {"env both", kDebian, "/corp/ca.pem", "/corp/a:/corp/b", {"/corp/ca.pem", "/corp/a:/corp/b"}},
      // Set but missing: kept, so that the handshake fails and names it.
      {"env file missing", Layout{}, "/nowhere.pem", "", {"/nowhere.pem", ""}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> probed;
    auto probe = [&](const std::string& path) {
      probed.push_back(path);
      auto it = c.layout.find(path);
      return it == c.layout.end() ? PathKind::kMissing : it->second;
    };
    EXPECT_EQ(pickCaRoots(c.envFile, c.envDir, kCaBundleFiles, kCaBundleDirs, probe), c.want)
        << c.name;
    // A variable that is set is used as it stands, without a look at the disk.
    for (const std::string& p : probed) {
      const bool bundleFile = std::find(std::begin(kCaBundleFiles), std::end(kCaBundleFiles), p) !=
                              std::end(kCaBundleFiles);
      if (*c.envFile != '\0') {
        EXPECT_FALSE(bundleFile) << c.name << ": probed " << p;
      }
      if (*c.envDir != '\0') {
        EXPECT_TRUE(bundleFile) << c.name << ": probed " << p;
      }
    }
  }
}

// The HTTP client hands SSL_CERT_FILE to the TLS library: with a file that
// does not exist, an HTTPS exchange fails before the handshake and says which
// file it could not load. (A client that ignored the variable would load the
// machine's bundle and fail later, in the handshake with a plain HTTP server.)
TEST(CaRootsHttp, SslCertFileReachesTheTlsLibrary) {
  httplib::Server server;
  server.Get("/", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("x", "text/plain");
  });
  const int port = server.bind_to_any_port("127.0.0.1");
  std::thread thread([&] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));

  const testsupport::ScopedEnv noProxy("NO_PROXY", "*");
  const std::string url = "https://127.0.0.1:" + std::to_string(port) + "/";
  {
    const testsupport::ScopedEnv file("SSL_CERT_FILE", "/nonexistent/zelk-test-roots.pem");
    HttpClient client;
    auto r = client.perform({.method = "GET", .url = url});
    ASSERT_FALSE(r.has_value());
    EXPECT_NE(r.error().text().find("/nonexistent/zelk-test-roots.pem"), std::string::npos)
        << r.error().text();
  }
  {
    HttpClient client;
    auto r = client.perform({.method = "GET", .url = url});
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().text().find("zelk-test-roots"), std::string::npos) << r.error().text();
  }
  server.stop();
  thread.join();
}

}  // namespace
}  // namespace platform
