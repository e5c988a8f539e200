#include "crypto/digest.h"

#include <string>

#include <gtest/gtest.h>

namespace crypto {
namespace {

std::string hexOf(const std::array<uint8_t, 32>& d) {
  return hexEncode(std::string_view(reinterpret_cast<const char*>(d.data()), d.size()));
}

TEST(Sha256, KnownVectors) {
  EXPECT_EQ(hexOf(sha256("")), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(hexOf(sha256("abc")),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(hexOf(sha256(std::string(1000000, 'a'))),
            "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

TEST(Base64, Rfc4648Vectors) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {std::string("\xfb\xff\xbf", 3), "+/+/"},
  };
  for (const auto& [plain, encoded] : cases) {
    EXPECT_EQ(base64Encode(plain), encoded);
    auto back = base64Decode(encoded);
    ASSERT_TRUE(back) << encoded << ": " << back.error().text();
    EXPECT_EQ(*back, plain);
  }
}

TEST(Base64, EveryByteRoundTrips) {
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  for (size_t cut = 0; cut < 3; ++cut) {
    const std::string data = all.substr(cut);
    auto back = base64Decode(base64Encode(data));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, data);
  }
}

TEST(Base64, StrictDecodingRejects) {
  const char* bad[] = {
      "Zg",         // padding missing
      "Zg=",        // length not a multiple of four
      "Zm9v\n",     // no white space
      "Zm9v Zg==",  // nor inside
      "Zh==",       // unused bits not zero
      "Zm9=",       // unused bits not zero
      "Z===",       // too much padding
      "Zg=a",       // data after padding
      "Zm8=Zm8=",   // padding before the end
      "Zm-_",       // URL alphabet
      "====",
  };
  for (const char* text : bad) {
    auto r = base64Decode(text);
    EXPECT_FALSE(r) << text;
    if (!r) {
      EXPECT_TRUE(r.error().text().starts_with("illegal base64 data at input byte ")) << text;
    }
  }
}

}  // namespace
}  // namespace crypto
