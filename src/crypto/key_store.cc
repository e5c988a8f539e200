#include "crypto/key_store.h"

#include <fmt/format.h>
#include <openssl/crypto.h>

#include "base/time.h"
#include "crypto/pem.h"
#include "platform/files.h"

namespace crypto {
namespace {

constexpr unsigned kKeyDirMode = 0777;
constexpr unsigned kPrivateKeyMode = 0600;
constexpr unsigned kPublicKeyMode = 0666;

// Key material in a std::string is wiped when it goes out of scope.
class WipedString {
 public:
  explicit WipedString(std::string s) : s_(std::move(s)) {}
  ~WipedString() { OPENSSL_cleanse(s_.data(), s_.size()); }
  WipedString(const WipedString&) = delete;
  WipedString& operator=(const WipedString&) = delete;
  const std::string& get() const { return s_; }

 private:
  std::string s_;
};

enum class Stage { kCreate, kWrite };

struct FileFailure {
  Stage stage;
  base::Error error;
};

// Publishes `data` at `path` (platform::publishFile: a crash leaves either
// the old file or the complete new one, never half a key, and nothing is
// written through a link planted in a folder others may write to, which
// would let a root `register` truncate any file or hand the key to the
// link's target), saying whether the file could not be created or not be
// written.
tl::expected<void, FileFailure> publishFile(const std::string& path, std::string_view data,
                                            unsigned mode, bool exactMode) {
  auto st = platform::publishFile(path, data, mode, exactMode);
  if (st) return {};
  const base::ErrorKind kind = st.error().kind();
  const bool notCreated =
      kind == base::ErrorKind::kNotCreated || kind == base::ErrorKind::kNotFound;
  return tl::unexpected(FileFailure{notCreated ? Stage::kCreate : Stage::kWrite, st.error()});
}

tl::unexpected<base::Error> fileFail(const FileFailure& f, std::string_view createPrefix,
                                     std::string_view writePrefix) {
  return base::wrap(f.error, f.stage == Stage::kCreate ? createPrefix : writePrefix);
}

// Copies an existing private key file to a free "<path>.bak.<unix seconds>"
// name (mode 0600) and returns that name.
base::Result<std::string> backUpPrivateKey(const std::string& privPath) {
  auto data = platform::readRegularFile(privPath, kMaxKeyFileBytes);
  if (!data) return tl::unexpected(data.error());
  const WipedString old(std::move(*data));
  const std::string stem = fmt::format("{}.bak.{}", privPath, base::unixNow());
  for (int n = 0; n < 1000; ++n) {
    const std::string candidate = n == 0 ? stem : fmt::format("{}.{}", stem, n);
    auto exists = platform::fileExists(candidate);
    if (!exists) return tl::unexpected(exists.error());
    if (*exists) continue;
    if (auto st = publishFile(candidate, old.get(), kPrivateKeyMode, true); !st) {
      return tl::unexpected(st.error().error);
    }
    return candidate;
  }
  return base::failf("no free backup name for {}", privPath);
}

}  // namespace

std::string getDefaultKeyPath() {
  std::string path = "/";
  for (const char* part : {"opt", "korvanet", "zelk-agent", "keys"})
    path = platform::joinPath(path, part);
  return path;
}

base::Result<bool> fileExist(const std::string& path) { return platform::fileExists(path); }

base::Status checkAndGenerateKeys(const std::string& keyPath, base::Output& out) {
  out.line(fmt::format("Check keys in {}...", keyPath));
  if (!platform::mkdirAll(keyPath, kKeyDirMode)) return base::failf("mkdir {} error", keyPath);

  // Only the answer matters: a failed look-up counts as "no keys".
  const auto present = fileExist(platform::joinPath(keyPath, kPublicKeyFileName));
  if (present.value_or(false)) {
    out.line("keys already exist");
    return {};
  }
  out.line(fmt::format("generating new key pairs in:  {}", keyPath));
  if (auto st = generateECDSAKeys(keyPath, out); !st) {
    out.line(fmt::format("generate keys error:  {}", st.error().text()));
    return st;
  }
  return {};
}

base::Status generateECDSAKeys(const std::string& keyPath, base::Output& out) {
  auto key = generateP256Key();
  if (!key) return base::wrap(key.error(), "failed to generate ECDSA private key");

  const std::string privPath = platform::joinPath(keyPath, kPrivateKeyFileName);
  const std::string pubPath = platform::joinPath(keyPath, kPublicKeyFileName);

  // A private key is never thrown away: without its public half it may still
  // be the identity the manager knows.
  if (fileExist(privPath).value_or(false)) {
    auto saved = backUpPrivateKey(privPath);
    if (!saved) return base::wrap(saved.error(), "failed to back up private key file");
    out.line(fmt::format("existing private key saved to {}", *saved));
  }

  auto privDer = encodeSec1PrivateKey(*key);
  if (!privDer) return base::wrap(privDer.error(), "failed to write private key to file");
  const WipedString wipedDer(std::move(*privDer));
  const WipedString privPem(encodePem("EC PRIVATE KEY", wipedDer.get()));
  if (auto st = publishFile(privPath, privPem.get(), kPrivateKeyMode, /*exactMode=*/true); !st) {
    return fileFail(st.error(), "failed to create private key file",
                    "failed to write private key to file");
  }

  auto pubDer = encodePublicKeyInfo(key->publicPoint());
  if (!pubDer) return base::wrap(pubDer.error(), "failed to write public key to file");
  if (auto st = publishFile(pubPath, encodePem("PUBLIC KEY", *pubDer), kPublicKeyMode, false);
      !st) {
    return fileFail(st.error(), "failed to create public key file",
                    "failed to write public key to file");
  }
  (void)platform::syncDir(keyPath);  // makes the renames durable; best effort

  out.line(fmt::format("ECDSA keys generated and saved successfully to {}", keyPath));
  return {};
}

base::Result<PrivateKey> parsePrivateKeyPem(std::string_view pemText) {
  auto block = decodeFirstPemBlock(pemText);
  if (!block) return base::fail("decoding pem data error");
  const WipedString der(std::move(block->bytes));
  auto key = parseSec1PrivateKey(der.get());
  if (!key) return base::wrap(key.error(), "parsing ec private key error");
  return key;
}

base::Result<PrivateKey> LoadPrivateKey(const std::string& keyPath) {
  auto text =
      platform::readRegularFile(platform::joinPath(keyPath, kPrivateKeyFileName), kMaxKeyFileBytes);
  if (!text) return base::wrap(text.error(), "reading pem file error");
  const WipedString pem(std::move(*text));
  return parsePrivateKeyPem(pem.get());
}

}  // namespace crypto
