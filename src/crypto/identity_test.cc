#include "crypto/identity.h"

#include <string>

#include <gtest/gtest.h>

#include "crypto/digest.h"
#include "crypto/key_store.h"
#include "crypto/test_util.h"
#include "tests/support/files.h"

namespace crypto {
namespace {

using crypto::testkit::opensslKey;
using crypto::testkit::shell;
using crypto::testkit::unhex;
using testsupport::readAll;
using testsupport::TempDir;

TEST(Identity, CurveIdentifiers) {
  EXPECT_EQ(getOIDFromCurve(Curve::kP256), "1.2.840.10045.3.1.7");
  EXPECT_EQ(getOIDFromCurve(Curve::kP384), "1.3.132.0.34");
  EXPECT_EQ(getOIDFromCurve(Curve::kP521), "1.3.132.0.35");
  EXPECT_EQ(getOIDFromCurve(Curve::kP224), "");
}

TEST(Identity, ExactLayoutPerCurve) {
  struct Case {
    const char* opensslCurve;
    const char* prefixHex;
    size_t size;
  };
  const Case cases[] = {
      {"prime256v1", "3052300c06082a8648ce3d030107000003420004", 84},
      {"secp384r1", "306f300906052b81040022000003620004", 113},
      {"secp521r1", "3081943009 06052b81040023 0000 03818600 04", 151},
  };
  for (const Case& c : cases) {
    TempDir tmp;
    const std::string keyFile = tmp.file("private_key.pem");
    opensslKey(c.opensslCurve, keyFile);
    auto id = GetIdentity(tmp.path());
    ASSERT_TRUE(id) << c.opensslCurve << ": " << id.error().text();
    auto der = base64Decode(*id);
    ASSERT_TRUE(der);
    ASSERT_EQ(der->size(), c.size) << c.opensslCurve;
    std::string prefix;
    for (char ch : std::string(c.prefixHex)) {
      if (ch != ' ') prefix += ch;
    }
    EXPECT_EQ(hexEncode(der->substr(0, prefix.size() / 2)), prefix) << c.opensslCurve;

    // The point is the one openssl derives for the same key.
    const std::string spkiFile = tmp.file("pub.der");
    ASSERT_TRUE(
        shell("openssl ec -in '" + keyFile + "' -pubout -outform DER -out '" + spkiFile + "'"));
    const std::string spki = readAll(spkiFile);
    const size_t pointSize = c.size - prefix.size() / 2;  // X and Y
    EXPECT_EQ(der->substr(der->size() - pointSize), spki.substr(spki.size() - pointSize));

    EXPECT_EQ(GetIdentity(tmp.path()).value_or(""), *id);  // stable
  }
}

TEST(Identity, P256TextShape) {
  TempDir tmp;
  base::StringOutput out;
  ASSERT_TRUE(checkAndGenerateKeys(tmp.path(), out));
  auto id = GetIdentity(tmp.path());
  ASSERT_TRUE(id);
  EXPECT_EQ(id->size(), 112u);
  EXPECT_TRUE(id->starts_with("MFIwDAYIKoZIzj0DAQcAAANCAA")) << *id;
  EXPECT_EQ(id->find('='), std::string::npos);
}

TEST(Identity, Errors) {
  TempDir tmp;
  auto missing = GetIdentity(tmp.path());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "load private key error: reading pem file error: open " +
                                        tmp.file("private_key.pem") +
                                        ": no such file or directory");

  // P-224 keys load, but the identity has no identifier for them; the
  // encoder's error comes back without a prefix.
  opensslKey("secp224r1", tmp.file("private_key.pem"));
  auto p224 = GetIdentity(tmp.path());
  ASSERT_FALSE(p224);
  EXPECT_EQ(p224.error().text(), "invalid object identifier");
}

TEST(Identity, ShortCoordinatesArePadded) {
  PublicKeyPoint p{Curve::kP256, std::string(32, '\x11'), std::string(32, '\x22')};
  p.x[0] = '\0';
  auto full = EncodeECDSAPublicKey(p);
  ASSERT_TRUE(full);
  PublicKeyPoint shortX = p;
  shortX.x.erase(0, 1);
  EXPECT_EQ(EncodeECDSAPublicKey(shortX).value_or(""), *full);
  PublicKeyPoint longX = p;
  longX.x.insert(0, 1, '\x01');
  EXPECT_FALSE(EncodeECDSAPublicKey(longX));
}

TEST(Identity, DecodeRoundTripsAndChecksTheLayout) {
  TempDir tmp;
  opensslKey("prime256v1", tmp.file("private_key.pem"));
  auto key = LoadPrivateKey(tmp.path());
  ASSERT_TRUE(key);
  auto id = GetIdentity(tmp.path());
  ASSERT_TRUE(id);
  auto point = decodeIdentity(*id);
  ASSERT_TRUE(point) << point.error().text();
  EXPECT_EQ(*point, key->publicPoint());

  const std::string der = *base64Decode(*id);
  auto variant = [&](size_t at, std::string_view replacement, size_t len) {
    std::string d = der;
    d.replace(at, len, replacement);
    return base64Encode(d);
  };
  std::string offCurve = der;
  offCurve.back() = static_cast<char>(offCurve.back() ^ 1);
  std::string p224 = unhex(
                         "304e300906052b81040021000003"
                         "3a0004") +
                     std::string(56, '\x01');
  p224[1] = static_cast<char>(p224.size() - 2);

  const std::pair<const char*, std::string> bad[] = {
      {"trailing byte", base64Encode(der + '\0')},
      {"NULL parameters", variant(14, std::string_view("\x05\x00", 2), 2)},
      {"compressed point tag", variant(19, "\x02", 1)},
      {"unused bits", variant(18, "\x01", 1)},
      {"point off the curve", base64Encode(offCurve)},
      {"standard SubjectPublicKeyInfo",
       base64Encode(unhex("3059301306072a8648ce3d020106082a8648ce3d030107034200") +
                    der.substr(19))},
      {"P-224", base64Encode(p224)},
      {"not Base64", id->substr(1)},
  };
  for (const auto& [name, text] : bad) {
    EXPECT_FALSE(decodeIdentity(text)) << name;
    EXPECT_FALSE(verifySignature(text, "payload", "MEUCIQ==")) << name;
  }
}

}  // namespace
}  // namespace crypto
