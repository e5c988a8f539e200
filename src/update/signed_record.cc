// The signature and expiry checks of a version record. With a release key
// compiled in, the record's bytes reach the JSON reader only after their
// signature has verified, and nothing else is fetched for a record that
// fails a check.
#include "update/signed_record.h"

#include "crypto/digest.h"
#include "crypto/ed25519.h"
#include "update/update_settings.h"
#include "update/version_info.h"

namespace update {
namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

base::Result<std::string> parseSignatureFile(std::string_view text) {
  while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
  auto bytes = crypto::base64Decode(text);
  if (!bytes) return base::fail(bytes.error());
  if (bytes->size() != crypto::kEd25519SignatureBytes) {
    return base::failf("signature of {} bytes, want {}", bytes->size(), crypto::kEd25519SignatureBytes);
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

base::Status UpdateSettings::authenticateRecord(const std::string& recordUrl,
                                                std::string_view record) {
  // The signature sits beside the record as the agent asked for it; a
  // redirect that served the record from elsewhere changes nothing, since
  // only the bytes are signed.
  const std::string sigUrl = recordUrl + ".sig";
  auto sigFile = download(sigUrl, {.total = kVersionRecordTime, .maxBytes = kMaxSignatureFileBytes});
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
  return {};
}

}  // namespace update
