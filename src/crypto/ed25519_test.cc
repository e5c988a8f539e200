// Ed25519 verification against the test vectors of RFC 8032 (section 7.1)
// and against keys and signatures made by libcrypto.
#include "crypto/ed25519.h"

#include <gtest/gtest.h>

#include "crypto/ed25519_test_util.h"
#include "crypto/test_util.h"

namespace crypto {
namespace {

using crypto::testkit::unhex;

// The DER SubjectPublicKeyInfo around a raw 32-byte Ed25519 key (OID 1.3.101.112).
std::string spki(std::string_view raw) {
  return unhex("302a300506032b6570032100") + std::string(raw);
}

TEST(Ed25519, VerifiesTheTestVectorsOfTheRfc) {
  const struct {
    const char* publicKey;
    const char* message;
    const char* signature;
  } vectors[] = {
      {"d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
       "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701c"
       "f9b46bd25bf5f0595bbe24655141438e7a100b"},
      {"3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
       "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0"
       "f11d8c387b2eaeb4302aeeb00d291612bb0c00"},
      {"fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
       "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f76098"
       "4dc6594a7c15e9716ed28dc027beceea1ec40a"},
  };
  for (const auto& v : vectors) {
    SCOPED_TRACE(v.publicKey);
    auto key = parseEd25519PublicKey(spki(unhex(v.publicKey)));
    ASSERT_TRUE(key.has_value()) << key.error().text();
    const std::string message = unhex(v.message);
    const std::string signature = unhex(v.signature);
    EXPECT_TRUE(verifyEd25519(key->get(), message, signature));
    // One bit off anywhere, or a byte more or less, and it no longer holds.
    std::string badSig = signature;
    badSig[40] ^= 0x01;
    EXPECT_FALSE(verifyEd25519(key->get(), message, badSig));
    EXPECT_FALSE(verifyEd25519(key->get(), message + "x", signature));
    EXPECT_FALSE(verifyEd25519(key->get(), message, signature.substr(0, 63)));
    EXPECT_FALSE(verifyEd25519(key->get(), message, signature + "x"));
    EXPECT_FALSE(verifyEd25519(key->get(), message, ""));
  }
}

TEST(Ed25519, SignatureOfAnotherKeyDoesNotVerify) {
  testkit::Ed25519TestKey release, other;
  const std::string record = "{\"Version\":\"2.0\"}\n";
  auto key = parseEd25519PublicKey(release.publicDer());
  ASSERT_TRUE(key.has_value());
  EXPECT_TRUE(verifyEd25519(key->get(), record, release.sign(record)));
  EXPECT_FALSE(verifyEd25519(key->get(), record, other.sign(record)));
}

TEST(Ed25519, OnlyAnEd25519SubjectPublicKeyInfoIsAKey) {
  const std::string raw = unhex("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
  // A P-256 key's SubjectPublicKeyInfo (id-ecPublicKey, prime256v1) with the
  // generator as its point.
  const std::string p256 = unhex(
      "3059301306072a8648ce3d020106082a8648ce3d030107034200046b17d1f2e12c4247f8bce6e563a440f27703"
      "7d812deb33a0f4a13945d898c2964fe342e2fe1a7f9b8ee7eb4a7c0f9e162bce33576b315ececbb6406837bf51f"
      "5");
  const struct {
    const char* name;
    std::string der;
  } refused[] = {
      {"empty", ""},
      {"raw key without its SubjectPublicKeyInfo", raw},
      {"cut short", spki(raw).substr(0, 43)},
      {"trailing byte", spki(raw) + std::string(1, '\0')},
      {"X25519 (OID 1.3.101.110)", unhex("302a300506032b656e032100") + raw},
      {"P-256", p256},
  };
  for (const auto& c : refused) {
    auto key = parseEd25519PublicKey(c.der);
    ASSERT_FALSE(key.has_value()) << c.name;
    EXPECT_EQ(key.error().text(), "not an Ed25519 public key") << c.name;
  }
  EXPECT_TRUE(parseEd25519PublicKey(spki(raw)).has_value());
}

}  // namespace
}  // namespace crypto
