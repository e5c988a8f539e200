#include "crypto/openssl_util.h"

#include <openssl/err.h>

#include <fmt/format.h>

namespace crypto {

std::string opensslError(std::string_view what) {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return fmt::format("{} failed", what);
  const char* reason = ERR_reason_error_string(code);
  if (reason == nullptr) return fmt::format("{}: error {:#x}", what, code);
  return fmt::format("{}: {}", what, reason);
}

}  // namespace crypto
