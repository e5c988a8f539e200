// The signature, expiry and origin checks of a version record. With a
// release key compiled in, the record's bytes reach the JSON reader only
// after their signature has verified, and nothing else is fetched for a
// record that fails a check.
#include "update/signed_record.h"

#include "crypto/digest.h"
#include "crypto/ed25519.h"
#include "platform/files.h"
#include "update/quote.h"
#include "update/update_settings.h"
#include "update/version_info.h"

namespace update {
namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool isBefore(const base::Time& a, const base::Time& b) {
  return a.unixSeconds != b.unixSeconds ? a.unixSeconds < b.unixSeconds : a.nanos < b.nanos;
}

// The file in the update folder that keeps the newest Issued time seen.
constexpr std::string_view kNewestIssuedFile = "issued";

}  // namespace

base::Result<std::string> parseSignatureFile(std::string_view text) {
  while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
  auto bytes = crypto::base64Decode(text);
  if (!bytes) return base::fail(bytes.error());
  if (bytes->size() != crypto::kEd25519SignatureBytes) {
    return base::failf("signature of {} bytes, want {}", bytes->size(),
                       crypto::kEd25519SignatureBytes);
  }
  return bytes;
}

base::Status verifyRecordSignature(std::string_view publicKeyDer, std::string_view record,
                                   std::string_view signatureFile) {
  auto key = crypto::parseEd25519PublicKey(publicKeyDer);
  if (!key) return base::wrap(key.error(), "update key");
  auto signature = parseSignatureFile(signatureFile);
  if (!signature) return base::fail(signature.error());
  if (!crypto::verifyEd25519(key->get(), record, *signature)) {
    return base::fail("does not verify with the update key");
  }
  return {};
}

bool isExpired(const base::Time& expires, const base::Time& now) {
  return now.unixSeconds != expires.unixSeconds ? now.unixSeconds > expires.unixSeconds
                                                : now.nanos >= expires.nanos;
}

base::Status checkRecordOrigin(const RecordOrigin& origin, std::string_view platform,
                               std::string_view cmd) {
  if (!origin.Issued) return base::fail("version record has no Issued");
  if (!origin.Platform) return base::fail("version record has no Platform");
  if (!origin.Cmd) return base::fail("version record has no Cmd");
  if (*origin.Platform != platform) {
    return base::failf("version record Platform {} is not this agent's {}",
                       quoteEscapingControls(*origin.Platform), quoteEscapingControls(platform));
  }
  if (*origin.Cmd != cmd) {
    return base::failf("version record Cmd {} is not this agent's {}",
                       quoteEscapingControls(*origin.Cmd), quoteEscapingControls(cmd));
  }
  return {};
}

base::Status checkNotOlder(const base::Time& issued, const std::optional<base::Time>& newestSeen) {
  if (newestSeen && isBefore(issued, *newestSeen)) {
    return base::failf(
        "version record issued at {}, before the newest one this agent has seen, issued at {}",
        base::formatRFC3339Nano(issued), base::formatRFC3339Nano(*newestSeen));
  }
  return {};
}

base::Result<std::optional<base::Time>> readNewestIssued(const std::string& path) {
  auto text = platform::readFile(path);
  if (!text) {
    if (text.error().kind() == base::ErrorKind::kNotFound) return std::nullopt;
    return base::wrap(text.error(), "newest Issued seen");
  }
  auto t = base::parseRFC3339(*text);
  if (!t) return base::failf("newest Issued seen: {} does not hold an RFC 3339 time", path);
  return *t;
}

base::Status UpdateSettings::authenticateRecord(const std::string& recordUrl,
                                                std::string_view record) {
  // The signature sits beside the record as the agent asked for it; a
  // redirect that served the record from elsewhere changes nothing, since
  // only the bytes are signed.
  const std::string sigUrl = recordUrl + ".sig";
  auto sigFile =
      download(sigUrl, {.total = kVersionRecordTime, .maxBytes = kMaxSignatureFileBytes});
  if (!sigFile) return base::wrap(sigFile.error(), "version record signature");
  if (sigFile->size() > kMaxSignatureFileBytes) {
    return base::failf("version record signature: {} larger than {} bytes", sigUrl,
                       kMaxSignatureFileBytes);
  }
  if (auto st = verifyRecordSignature(RecordKey, record, *sigFile); !st) {
    return base::wrap(st.error(), "version record signature");
  }

  auto expires = decodeRecordExpiry(record);
  if (!expires) return base::wrap(expires.error(), "version record Expires");
  if (*expires && isExpired(**expires, now())) {
    return base::failf("version record expired at {}", base::formatRFC3339Nano(**expires));
  }

  // A genuine record is still replayable: to agents of another platform or
  // program, and, once a newer one is out, to roll agents back. The signed
  // Platform and Cmd stop the first; the newest Issued time seen, kept
  // across runs and restarts, stops the second.
  auto origin = decodeRecordOrigin(record);
  if (!origin) return base::failf("version record {}", origin.error().text());
  if (auto st = checkRecordOrigin(*origin, platformKey(), CmdName); !st) return st;
  auto exe = exePath();
  if (!exe) return base::fail(exe.error());
  const std::string newestPath =
      platform::joinPath(platform::dirName(*exe), Dir + std::string(kNewestIssuedFile));
  auto newest = readNewestIssued(newestPath);
  if (!newest) return base::fail(newest.error());
  if (auto st = checkNotOlder(*origin->Issued, *newest); !st) return st;
  // Kept before anything is installed: a build that this record brings in
  // must never be rolled back by an older record after the restart.
  if (!*newest || isBefore(**newest, *origin->Issued)) {
    if (auto st = platform::publishFile(newestPath, base::formatRFC3339Nano(*origin->Issued), 0644);
        !st) {
      return base::wrap(st.error(), "keeping the newest Issued seen");
    }
  }
  return {};
}

}  // namespace update
