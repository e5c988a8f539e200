// The version record that the update server offers for this platform.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/time.h"

namespace update {

struct VersionInfo {
  std::string Version;  // the offered version
  std::string Sha256;   // SHA-256 digest of the offered executable (raw bytes)
};

// Decodes the first JSON value of `body` into `info`; text after that value
// is ignored. The keys "Version" and "Sha256" also match in another letter
// case (an exact match wins); other keys are ignored; a key that is missing
// or null leaves its field as it was. Sha256 is standard padded Base64.
// Errors (`info` may be partly overwritten): "json: ..." for a body that is
// not JSON or holds the wrong types, "illegal base64 data at input byte N".
// Pure and thread-safe.
base::Status decodeVersionInfo(std::string_view body, VersionInfo& info);

// The optional "Expires" member (any letter case) of the record's first JSON
// value: an RFC 3339 time after which the record must no longer be used.
// Empty when the member is missing or null. Errors: the JSON reader's errors
// as above, "json: cannot read <type> into time member Expires", and the
// RFC 3339 parser's error. Pure and thread-safe.
base::Result<std::optional<base::Time>> decodeRecordExpiry(std::string_view body);

// What a signed record says about where and when it was made: the signing
// time and the platform key and program name it was signed for.
struct RecordOrigin {
  std::optional<base::Time> Issued;     // RFC 3339
  std::optional<std::string> Platform;  // platform key, "linux-amd64"
  std::optional<std::string> Cmd;       // program name on the update server
};

// The optional members "Issued", "Platform" and "Cmd" (any letter case) of
// the record's first JSON value; a missing or null member stays empty.
// Errors: the JSON reader's errors as above, "Issued: json: cannot read
// <type> into time member Issued", "Issued: " and the RFC 3339 parser's
// error, "Platform: json: cannot read <type> into text member Platform"
// (Cmd alike). Pure and thread-safe.
base::Result<RecordOrigin> decodeRecordOrigin(std::string_view body);

}  // namespace update
