#include <string>

#include <gtest/gtest.h>

#include "crypto/der.h"
#include "crypto/digest.h"
#include "crypto/pem.h"

namespace crypto {
namespace {

TEST(Der, LengthsUseShortThenMinimalLongForm) {
  EXPECT_EQ(hexEncode(der::encodeLength(0)), "00");
  EXPECT_EQ(hexEncode(der::encodeLength(127)), "7f");
  EXPECT_EQ(hexEncode(der::encodeLength(128)), "8180");
  EXPECT_EQ(hexEncode(der::encodeLength(255)), "81ff");
  EXPECT_EQ(hexEncode(der::encodeLength(256)), "820100");
  EXPECT_EQ(hexEncode(der::encodeLength(70000)), "83011170");
}

TEST(Der, ReaderRoundTripsAndRejectsBadLengths) {
  const std::string big(300, 'x');
  const std::string data =
      der::element(der::kOctetString, big) + der::element(der::kInteger, "\x01");
  der::Reader r(data);
  auto first = r.read(der::kOctetString);
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, big);
  EXPECT_FALSE(r.read(der::kSequence));  // wrong tag
  EXPECT_TRUE(r.read(der::kInteger));
  EXPECT_TRUE(r.empty());

  using namespace std::literals;
  const std::string bad[] = {
      "\x04\x05"
      "abc"s,  // truncated content
      "\x04\x81\x05"
      "hello"s,                                     // long form for a short length
      "\x04\x82\x00\x80"s + std::string(128, 'x'),  // leading zero length byte
      "\x04\x80"s,                                  // indefinite length
      "\x04"s,                                      // no length
  };
  for (const std::string& b : bad) {
    der::Reader br(b);
    EXPECT_FALSE(br.read(der::kOctetString)) << hexEncode(b);
  }
}

TEST(Der, ObjectIdentifiers) {
  const std::pair<const char*, const char*> cases[] = {
      {"1.2.840.10045.3.1.7", "2a8648ce3d030107"},
      {"1.3.132.0.34", "2b81040022"},
      {"1.3.132.0.35", "2b81040023"},
      {"1.2.840.10045.2.1", "2a8648ce3d0201"},
      {"2.999.3", "883703"},
  };
  for (const auto& [dotted, hex] : cases) {
    auto enc = der::encodeOid(dotted);
    ASSERT_TRUE(enc) << dotted;
    EXPECT_EQ(hexEncode(*enc), hex);
    auto dec = der::decodeOid(*enc);
    ASSERT_TRUE(dec);
    EXPECT_EQ(*dec, dotted);
  }
  for (const char* bad : {"", "1", "3.1", "1.40", "1..2", "1.2.", "a.b", "1.2.-3"}) {
    auto enc = der::encodeOid(bad);
    ASSERT_FALSE(enc) << bad;
    EXPECT_EQ(enc.error().text(), "invalid object identifier");
  }
  EXPECT_FALSE(der::decodeOid(""));
  EXPECT_FALSE(der::decodeOid("\x2a\x86"));      // arc cut short
  EXPECT_FALSE(der::decodeOid("\x2a\x80\x01"));  // padded arc
}

TEST(Pem, EncodesSixtyFourCharacterLines) {
  const std::string der(100, '\x5a');  // 136 Base64 characters
  const std::string pem = encodePem("PUBLIC KEY", der);
  const std::string b64 = base64Encode(der);
  EXPECT_EQ(pem, "-----BEGIN PUBLIC KEY-----\n" + b64.substr(0, 64) + "\n" + b64.substr(64, 64) +
                     "\n" + b64.substr(128) + "\n-----END PUBLIC KEY-----\n");
  EXPECT_EQ(encodePem("X", ""), "-----BEGIN X-----\n-----END X-----\n");
}

TEST(Pem, FindsFirstWellFormedBlock) {
  const std::string body = "hello, key";
  const std::string block = encodePem("EC PRIVATE KEY", body);
  struct Case {
    const char* name;
    std::string text;
    bool found;
    std::string label;
  };
  const Case cases[] = {
      {"plain", block, true, "EC PRIVATE KEY"},
      {"comment before", "my key\nmade today\n" + block, true, "EC PRIVATE KEY"},
      {"other label", encodePem("SOMETHING", body), true, "SOMETHING"},
      {"crlf lines", "-----BEGIN K-----\r\naGVsbG8sIGtleQ==\r\n-----END K-----\r\n", true, "K"},
      {"headers skipped",
       "-----BEGIN K-----\nProc-Type: 4,ENCRYPTED\nDEK-Info: x\n\naGVsbG8sIGtleQ==\n-----END "
       "K-----\n",
       true, "K"},
      {"no final newline", "-----BEGIN K-----\naGVsbG8sIGtleQ==\n-----END K-----", true, "K"},
      {"first block broken, second used",
       "-----BEGIN A-----\n!!!!\n-----END A-----\n" + encodePem("B", body), true, "B"},
      {"mismatched end label", "-----BEGIN A-----\naGVsbG8sIGtleQ==\n-----END B-----\n", false, ""},
      {"begin not at line start", "x-----BEGIN A-----\naGVsbG8sIGtleQ==\n-----END A-----\n", false,
       ""},
      {"text after end marker", "-----BEGIN A-----\naGVsbG8sIGtleQ==\n-----END A-----junk\n", false,
       ""},
      {"empty", "", false, ""},
      {"no block", "just some text\n", false, ""},
  };
  for (const Case& c : cases) {
    auto got = decodeFirstPemBlock(c.text);
    ASSERT_EQ(got.has_value(), c.found) << c.name;
    if (!got) continue;
    EXPECT_EQ(got->label, c.label) << c.name;
    EXPECT_EQ(got->bytes, body) << c.name;
  }
}

}  // namespace
}  // namespace crypto
