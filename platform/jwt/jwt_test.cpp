/*
 * Checks signing and verification against tokens assembled by the separate Forge helper, which
 * accepts headers, claims and digests that SignHS256 would not produce. The cases cover a round
 * trip, tables of refused and accepted tokens, and the empty key. They share one key and one fixed
 * time, so results do not depend on the machine's clock.
 */
#include "platform/jwt/jwt.hpp"

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "platform/jwt/testing.hpp"

namespace folionet::platform::jwt {
namespace {

using nlohmann::json;

// The same instant as kNowSeconds, which the claims are built from; change both together or the
// one-second limits below shift.
const auto kNow = std::chrono::system_clock::time_point(std::chrono::seconds(1'800'000'000));
constexpr std::int64_t kNowSeconds = 1'800'000'000;
constexpr const char* kKey = "secret";

// A token made by hand: any header, any claims, signed with `md` (nullptr: empty signature).
std::string Forge(const std::string& header, const std::string& claims, const EVP_MD* md,
                  const std::string& key = kKey) {
  return testing::Forge(header, claims, md, key);
}

// The header text has to match what SignHS256 dumps, byte for byte, since the first test compares
// whole tokens.
std::string HS256(const json& claims, const std::string& key = kKey) {
  return Forge(R"({"alg":"HS256","typ":"JWT"})", claims.dump(), EVP_sha256(), key);
}

TEST(JWT, SignedTokensVerifyWithTheirClaimsAndKeyOnly) {
  // The claims are listed here in another order than in the comparison below; JSON objects keep
  // their keys sorted, so both dump to the same text.
  const auto token = SignHS256({{"name", "admin"}, {"exp", kNowSeconds + 60}}, kKey);
  ASSERT_TRUE(token) << token.error().Text();
  // The same bytes as an independent HMAC over the same parts.
  EXPECT_EQ(*token, HS256({{"exp", kNowSeconds + 60}, {"name", "admin"}}));
  const auto verified = VerifyHS256(*token, kKey, kNow);
  ASSERT_TRUE(verified) << verified.error().Text();
  EXPECT_EQ(verified->claims, (json{{"name", "admin"}, {"exp", kNowSeconds + 60}}));
  EXPECT_EQ(verified->raw, *token);
  EXPECT_FALSE(VerifyHS256(*token, "other", kNow));
}

TEST(JWT, HostileAndUntimelyTokensAreRefused) {
  const json fresh = {{"name", "admin"}, {"exp", kNowSeconds + 60}};
  const std::string claims = fresh.dump();
  const std::string valid = HS256(fresh);
  std::string flipped = valid;
  // Picks a character that differs from the present one, so the token is sure to change.
  flipped.back() = flipped.back() == 'A' ? 'B' : 'A';
  // Where the header or the claims are at fault, most entries still carry a SHA-256 signature
  // under kKey. Their refusal therefore comes from the check named in the label, not from a
  // signature mismatch.
  const std::vector<std::pair<const char*, std::string>> refused = {
      {"other key", HS256(fresh, "other")},
      {"HS512", Forge(R"({"alg":"HS512","typ":"JWT"})", claims, EVP_sha512())},
      {"none", Forge(R"({"alg":"none","typ":"JWT"})", claims, nullptr)},
      {"HS256 without signature", Forge(R"({"alg":"HS256","typ":"JWT"})", claims, nullptr)},
      {"no alg", Forge(R"({"typ":"JWT"})", claims, EVP_sha256())},
      {"alg in lower case", Forge(R"({"alg":"hs256"})", claims, EVP_sha256())},
      {"changed signature", flipped},
      {"padded signature", valid + "="},
      {"two parts", valid.substr(0, valid.rfind('.'))},
      {"four parts", valid + ".x"},
      {"claims not an object", Forge(R"({"alg":"HS256"})", "[1]", EVP_sha256())},
      {"exp this second", HS256({{"exp", kNowSeconds}})},
      {"exp passed", HS256({{"exp", kNowSeconds - 1}})},
      {"exp not a number", HS256({{"exp", "9999999999"}})},
      {"nbf ahead", HS256({{"exp", kNowSeconds + 60}, {"nbf", kNowSeconds + 1}})},
      {"iat ahead", HS256({{"iat", kNowSeconds + 1}})},
      {"nbf not a number", HS256({{"nbf", true}})},
      {"empty", ""},
  };
  for (const auto& [what, token] : refused) {
    SCOPED_TRACE(what);
    EXPECT_FALSE(VerifyHS256(token, kKey, kNow));
  }
  // These sit on the passing side of the limits: "nbf" equal to now holds, and 1800000000 is less
  // than an "exp" of 1800000000.5.
  const std::vector<std::pair<const char*, std::string>> accepted = {
      {"exp in a second", HS256({{"exp", kNowSeconds + 1}})},
      {"exp 0 counts as absent", HS256({{"exp", 0}})},
      {"no exp", HS256({{"name", "admin"}})},
      {"nbf and iat now", HS256({{"nbf", kNowSeconds}, {"iat", kNowSeconds}})},
      {"fractional exp", HS256({{"exp", kNowSeconds + 0.5}})},
  };
  for (const auto& [what, token] : accepted) {
    SCOPED_TRACE(what);
    EXPECT_TRUE(VerifyHS256(token, kKey, kNow));
  }
}

// The token to verify is correctly signed under the empty key, so only the rule against empty keys
// can refuse it.
TEST(JWT, AnEmptyKeySignsAndVerifiesNothing) {
  EXPECT_FALSE(SignHS256({{"name", "admin"}}, ""));
  EXPECT_FALSE(VerifyHS256(HS256({{"name", "admin"}}, ""), "", kNow));
}

}  // namespace
}  // namespace folionet::platform::jwt
