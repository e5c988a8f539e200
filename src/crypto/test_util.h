// Helpers for the crypto tests: a temporary folder and the openssl command
// line tool, used to make fixture keys and to check our output against an
// independent implementation.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

namespace crypto::testkit {

class TempDir {
 public:
  TempDir() {
    std::random_device rd;
    path_ = std::filesystem::temp_directory_path() /
            ("zelk-crypto-" + std::to_string(rd()) + std::to_string(rd()));
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  std::string path() const { return path_.string(); }
  std::string file(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

inline std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline void writeAll(const std::string& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << data;
}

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

inline std::filesystem::perms permsOf(const std::string& path) {
  return std::filesystem::status(path).permissions() & std::filesystem::perms::mask;
}

}  // namespace crypto::testkit
