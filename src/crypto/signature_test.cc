/*
 * Tests signing end to end on keys made by the key store or by the openssl tool. The cases cover
 * the DER shape, fresh signatures on each call, the payload used as the digest without hashing,
 * agreement with openssl pkeyutl, rejection of foreign or malformed signatures, and the prefixed
 * load errors. The fixture makes a key pair in a temporary folder and keeps its identity string
 * for verifySignature.
 */
#include "crypto/signature.h"

#include <string>

#include <gtest/gtest.h>

#include "crypto/der.h"
#include "crypto/digest.h"
#include "crypto/identity.h"
#include "crypto/key_store.h"
#include "crypto/test_util.h"
#include "tests/support/files.h"

namespace crypto {
namespace {

using crypto::testkit::opensslKey;
using crypto::testkit::shell;
using testsupport::TempDir;
using testsupport::writeAll;

// A key folder with a fresh pair made by our own key store.
class SignatureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    base::StringOutput out;
    ASSERT_TRUE(checkAndGenerateKeys(tmp_.path(), out));
    auto id = GetIdentity(tmp_.path());
    ASSERT_TRUE(id);
    identity_ = *id;
  }

  std::string sign(std::string_view payload) {
    auto sig = SignBase64(tmp_.path(), payload);
    EXPECT_TRUE(sig) << sig.error().text();
    // On failure the test is marked failed and an empty string is returned, so later checks fail
    // instead of dereferencing an error.
    return sig.value_or("");
  }

  bool verifies(std::string_view payload, const std::string& sig) {
    auto ok = verifySignature(identity_, payload, sig);
    EXPECT_TRUE(ok) << ok.error().text();
    // An error from verifySignature counts as a test failure and then as false. Tests that expect
    // an error call verifySignature directly.
    return ok.value_or(false);
  }

  TempDir tmp_;
  std::string identity_;
};

TEST_F(SignatureTest, DerShapeAndRandomisedSignatures) {
  const std::string payload = "1700000000";
  const std::string a = sign(payload);
  const std::string b = sign(payload);
  // ECDSA draws a new nonce on each call, so two signatures over the same payload differ while
  // both verify.
  EXPECT_NE(a, b);
  EXPECT_TRUE(verifies(payload, a));
  EXPECT_TRUE(verifies(payload, b));

  const std::string der = *base64Decode(a);
  // The bound is 72 bytes: a 2-byte SEQUENCE header plus two INTEGERs, each with a 2-byte header
  // and at most 33 content bytes.
  EXPECT_LE(der.size(), 72u);
  der::Reader outer(der);
  auto body = outer.read(der::kSequence);
  ASSERT_TRUE(body);
  EXPECT_TRUE(outer.empty());
  der::Reader r(*body);
  EXPECT_TRUE(r.read(der::kInteger));
  EXPECT_TRUE(r.read(der::kInteger));
  EXPECT_TRUE(r.empty());
}

TEST_F(SignatureTest, ShortPayloadIsTheNumberItselfNotHashed) {
  // Ten ASCII digits are the 80-bit number they spell: as a 32-byte digest
  // that is the same number with 22 leading zero bytes, and nothing else.
  const std::string payload = "1700000000";
  const std::string sig = sign(payload);
  // The 10-byte payload with 22 zero bytes in front is the same 32-byte number, so it verifies.
  // With the zeros behind, it is shifted left by 176 bits, which is a different digest.
  EXPECT_TRUE(verifies(std::string(22, '\0') + payload, sig));
  EXPECT_FALSE(verifies(payload + std::string(22, '\0'), sig));
  const auto hashed = sha256(payload);
  // The SHA-256 of the payload is a different digest, which shows that no hashing happens before
  // signing.
  EXPECT_FALSE(verifies(std::string_view(reinterpret_cast<const char*>(hashed.data()), 32), sig));
  EXPECT_FALSE(verifies("1700000001", sig));
}

TEST_F(SignatureTest, OnlyTheFirst32BytesOfALongPayloadCount) {
  const std::string head(32, '\xa5');
  const std::string sig = sign(head + "first tail");
  // Only the first 32 bytes count, so the tail can be dropped or replaced. Byte 31 lies inside
  // that window, so changing it breaks the signature.
  EXPECT_TRUE(verifies(head, sig));
  EXPECT_TRUE(verifies(head + "a different and much longer tail", sig));
  std::string changed = head;
  changed[31] = 'x';
  EXPECT_FALSE(verifies(changed + "first tail", sig));
}

TEST_F(SignatureTest, OpensslCommandLineVerifies) {
  // pkeyutl without a digest option takes the input as the digest, as the
  // manager does.
  const std::string payload = "1714567890";
  const std::string sig = sign(payload);
  writeAll(tmp_.file("payload"), payload);
  writeAll(tmp_.file("sig.der"), *base64Decode(sig));
  const std::string verify = "openssl pkeyutl -verify -pubin -inkey '" +
                             tmp_.file("public_key.pem") + "' -sigfile '" + tmp_.file("sig.der") +
                             "' -in ";
  EXPECT_TRUE(shell(verify + "'" + tmp_.file("payload") + "'"));
  writeAll(tmp_.file("other"), "1714567891");
  EXPECT_FALSE(shell(verify + "'" + tmp_.file("other") + "'"));
}

TEST_F(SignatureTest, VerifierRejectsForeignAndMalformedSignatures) {
  const std::string payload = "1700000000";
  TempDir other;
  // A key made by the openssl tool in a separate folder, so its signature must not verify under
  // the fixture's identity.
  opensslKey("prime256v1", other.file("private_key.pem"));
  auto foreign = SignBase64(other.path(), payload);
  ASSERT_TRUE(foreign);
  EXPECT_FALSE(verifies(payload, *foreign));
  EXPECT_FALSE(verifies(payload, base64Encode("\x30\x02\x02\x00")));  // malformed DER: false
  // Input that is not Base64 makes verifySignature return an error rather than false.
  EXPECT_FALSE(verifySignature(identity_, payload, "not base64!"));   // an error
}

TEST(Signature, P224KeysStillSign) {
  TempDir tmp;
  // secp224r1 keys load and sign too. No public key file exists in this folder, so the check
  // passes the private key file to -inkey.
  opensslKey("secp224r1", tmp.file("private_key.pem"));
  auto sig = SignBase64(tmp.path(), "1700000000");
  ASSERT_TRUE(sig) << sig.error().text();
  writeAll(tmp.file("payload"), "1700000000");
  writeAll(tmp.file("sig.der"), *base64Decode(*sig));
  EXPECT_TRUE(shell("openssl pkeyutl -verify -inkey '" + tmp.file("private_key.pem") +
                    "' -sigfile '" + tmp.file("sig.der") + "' -in '" + tmp.file("payload") + "'"));
}

TEST(Signature, LoadErrorsArePrefixed) {
  TempDir tmp;
  auto missing = SignBase64(tmp.path(), "x");
  ASSERT_FALSE(missing);
  // The expected text shows the nesting: SignBase64's prefix, then the loader's wrapping of the
  // failed open.
  EXPECT_EQ(missing.error().text(), "load private key error: reading pem file error: open " +
                                        tmp.file("private_key.pem") +
                                        ": no such file or directory");
  writeAll(tmp.file("private_key.pem"), "");
  auto empty = SignBase64(tmp.path(), "x");
  ASSERT_FALSE(empty);
  // An empty file holds no PEM block, so this is a decoding error rather than a read error.
  EXPECT_EQ(empty.error().text(), "load private key error: decoding pem data error");
}

}  // namespace
}  // namespace crypto
