// Version records signed with the release key: the detached signature that
// the update server keeps beside each record (the record's URL with ".sig"
// appended), the record's expiry, and what ties it to one platform, one
// program and one moment, so that a genuine record cannot be served again
// where or after it no longer applies.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/time.h"
#include "update/version_info.h"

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

// Checks that a signed record carries Issued, Platform and Cmd, and that it
// was signed for this agent's `platform` and program `cmd` (byte for byte).
// Errors: "version record has no Issued" (Platform, Cmd), "version record
// Platform \"<theirs>\" is not this agent's \"<ours>\"" (Cmd alike; the
// record's text quoted with escapes). Pure.
base::Status checkRecordOrigin(const RecordOrigin& origin, std::string_view platform,
                               std::string_view cmd);

// Whether a record issued at `issued` may be used after one issued at
// `newestSeen` was: not when it is older (the same time is fine: the same
// record read again). Error: "version record issued at <time>, before the
// newest one this agent has seen, issued at <time>". Pure.
base::Status checkNotOlder(const base::Time& issued, const std::optional<base::Time>& newestSeen);

// The newest Issued time kept in the file at `path`: empty when there is no
// file. Errors: "newest Issued seen: " and the file system's error, or
// "newest Issued seen: <path> does not hold an RFC 3339 time". Thread-safe.
base::Result<std::optional<base::Time>> readNewestIssued(const std::string& path);

}  // namespace update
