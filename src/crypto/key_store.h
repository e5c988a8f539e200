// The key folder: one P-256 key pair as two PEM files. Creates the pair when
// it is missing and loads the private key for the identity and signatures.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "base/output.h"
#include "crypto/private_key.h"

namespace crypto {

inline constexpr const char kPrivateKeyFileName[] = "private_key.pem";
inline constexpr const char kPublicKeyFileName[] = "public_key.pem";

// The most of a key file that is read: a P-256 key in PEM is a few hundred
// bytes.
inline constexpr size_t kMaxKeyFileBytes = size_t{64} << 10;

// "/opt/korvanet/zelk-agent/keys". Thread-safe.
std::string getDefaultKeyPath();

// Whether a directory entry exists at `path` (links followed): true, false
// when it does not exist, or (false, the error) for any other failure such
// as permission denied. Thread-safe.
base::Result<bool> fileExist(const std::string& path);

// The `register` step for keys. Writes to `out`
//   Check keys in <keyPath>...
// creates the folder (0777 before the umask; error "mkdir <keyPath> error"),
// and when public_key.pem is present writes "keys already exist" and stops.
// Otherwise writes "generating new key pairs in:  <keyPath>" and runs
// generateECDSAKeys; its error is written as "generate keys error:  <text>"
// and returned unchanged. Not for concurrent use on the same folder.
base::Status checkAndGenerateKeys(const std::string& keyPath, base::Output& out);

// Generates a P-256 key pair and writes private_key.pem (mode 0600, exactly)
// and public_key.pem (0666 before the umask), each through a temporary file,
// fsync and rename, then writes to `out`
//   ECDSA keys generated and saved successfully to <keyPath>
// An existing private_key.pem is first copied to
// "private_key.pem.bak.<unix seconds>" (0600; ".1", ".2"... appended when the
// name is taken) and "existing private key saved to <copy>" written. Errors:
//   "failed to generate ECDSA private key: %v"
//   "failed to back up private key file: %v"
//   "failed to create private key file: %v", "failed to write private key to file: %v"
//   "failed to create public key file: %v", "failed to write public key to file: %v"
// Not for concurrent use on the same folder.
base::Status generateECDSAKeys(const std::string& keyPath, base::Output& out);

// Parses the text of a private key file: the first PEM block anywhere in it
// (label and headers not examined) must hold a SEC 1 EC private key on
// P-224, P-256, P-384 or P-521. Errors: "decoding pem data error",
// "parsing ec private key error: %v". Pure, thread-safe.
base::Result<PrivateKey> parsePrivateKeyPem(std::string_view pemText);

// Reads and parses <keyPath>/private_key.pem afresh on every call. Only a
// regular file of at most kMaxKeyFileBytes is read, opened without blocking
// (a FIFO or a link to a device there is a read error, never a hang).
// Errors: "reading pem file error: %v" (the cause names the path), then
// those of parsePrivateKeyPem. Thread-safe.
base::Result<PrivateKey> LoadPrivateKey(const std::string& keyPath);

}  // namespace crypto
