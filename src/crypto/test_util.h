// Helpers for the crypto tests: the openssl command line tool, used to make
// fixture keys and to check our output against an independent
// implementation.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace crypto::testkit {

// Runs a shell command line; true when it exits with status 0. Output is
// discarded unless the command redirects it.
inline bool shell(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// Writes a fresh SEC 1 "EC PRIVATE KEY" file for an openssl curve name
// (prime256v1, secp224r1, secp384r1, secp521r1).
inline void opensslKey(const std::string& curve, const std::string& path) {
  ASSERT_TRUE(shell("openssl ecparam -name " + curve + " -genkey -noout -out '" + path + "'"));
}

// "0aff" -> "\x0a\xff".
inline std::string unhex(std::string_view hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  }
  return out;
}

inline std::filesystem::perms permsOf(const std::string& path) {
  return std::filesystem::status(path).permissions() & std::filesystem::perms::mask;
}

}  // namespace crypto::testkit
