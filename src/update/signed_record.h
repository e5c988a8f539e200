// Version records signed with the release key: the detached signature that
// the update server keeps beside each record (the record's URL with ".sig"
// appended), and the record's expiry.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "base/time.h"

namespace update {

// Upper bound of a signature file: the Base64 of 64 bytes is 88 characters,
// the rest leaves room for blanks and line ends.
inline constexpr size_t kMaxSignatureFileBytes = 1024;

// The 64 bytes of a signature file: standard padded Base64, with blanks
// (space, tab, CR, LF) allowed before and after it. Errors: the Base64
// decoder's "illegal base64 data at input byte N" (counted after the leading
// blanks), "signature of N bytes, want 64". Pure and thread-safe.
base::Result<std::string> parseSignatureFile(std::string_view text);

// Checks that `signatureFile` holds the Ed25519 signature of `record`, byte
// for byte as received, under the key in `publicKeyDer` (DER
// SubjectPublicKeyInfo). Errors: "update key: not an Ed25519 public key",
// parseSignatureFile's errors, "does not verify with the update key".
// Thread-safe.
base::Status verifyRecordSignature(std::string_view publicKeyDer, std::string_view record,
                                   std::string_view signatureFile);

// Whether a record that expires at `expires` is past its time at `now`: a
// record is good only up to, not including, that instant. Pure.
bool isExpired(const base::Time& expires, const base::Time& now);

}  // namespace update
