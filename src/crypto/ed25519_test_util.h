// Ed25519 key pairs and signatures for tests: the signing half that the agent
// never needs, made with libcrypto (header only; tests include it).
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include <gtest/gtest.h>
#include <openssl/x509.h>

#include "crypto/openssl_util.h"

namespace crypto::testkit {

class Ed25519TestKey {
 public:
  Ed25519TestKey() : key_(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519")) {
    EXPECT_TRUE(key_ != nullptr);
  }

  // The public key as a DER SubjectPublicKeyInfo.
  std::string publicDer() const {
    unsigned char* out = nullptr;
    const int len = i2d_PUBKEY(key_.get(), &out);
    EXPECT_GT(len, 0);
    std::string der(reinterpret_cast<const char*>(out), len > 0 ? static_cast<size_t>(len) : 0);
    OPENSSL_free(out);
    return der;
  }

  // The 64-byte signature of `message`.
  std::string sign(std::string_view message) const {
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    std::string sig(64, '\0');
    size_t len = sig.size();
    EXPECT_EQ(EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key_.get()), 1);
    EXPECT_EQ(
        EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(sig.data()), &len,
                       reinterpret_cast<const unsigned char*>(message.data()), message.size()),
        1);
    sig.resize(len);
    return sig;
  }

 private:
  UniquePkey key_;
};

}  // namespace crypto::testkit
