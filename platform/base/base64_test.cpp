/*
 * Checks both Base64 alphabets in both directions, then feeds the decoders malformed text that
 * must give nullopt.
 */
#include "platform/base/base64.hpp"

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace folionet::platform {
namespace {

TEST(Base64, RoundTripsTheStandardVectors) {
  // The last two rows reach indexes 62 and 63 and an embedded zero byte, whose string needs an
  // explicit length because a literal would end there.
  const std::vector<std::pair<std::string, std::string>> vectors = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {":", "Og=="},
      {std::string("\xfb\xff\xbf"), "+/+/"},
      {std::string("\xff\0", 2), "/wA="}};
  for (const auto& [plain, encoded] : vectors) {
    SCOPED_TRACE(encoded);
    EXPECT_EQ(EncodeBase64(plain), encoded);
    EXPECT_EQ(DecodeBase64(encoded), plain);
  }
}

TEST(Base64, RejectsAnythingButStrictPaddedText) {
  // In "Y===" at most two '=' count as padding, so the first is looked up as data and fails;
  // "YWJj\n" already fails on its length.
  for (const char* bad :
       {"YWJ", "Y===", "YW=j", "YW==YWJj", "YW-_", "YWJj\n", "Zg=", "Zm9v!A==", "=Zg=", "Zm 9v"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(DecodeBase64(bad), std::nullopt);
  }
}

TEST(Base64URL, UsesTheURLAlphabetWithoutPaddingAndOneSpellingOnly) {
  EXPECT_EQ(EncodeBase64URL(std::string("\xfb\xff\xbf")), "-_-_");
  EXPECT_EQ(EncodeBase64URL("fo"), "Zm8");
  // Lengths 0 to 4 cover every remainder modulo three.
  for (const std::string plain : {"", "f", "fo", "foo", "\xff\xfe\xfd\xfc"}) {
    EXPECT_EQ(DecodeBase64URL(EncodeBase64URL(plain)), plain);
  }
  // Padding, the standard alphabet, an impossible length, and "Zm9" with low bits set ("Zm-").
  for (const char* bad : {"Zm8=", "+/+/", "Zm9vY", "Zm-", "Zh", "Zm 8"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(DecodeBase64URL(bad), std::nullopt);
  }
}

}  // namespace
}  // namespace folionet::platform
