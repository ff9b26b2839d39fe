/*
 * Makes and checks compact HS256 tokens. Signing joins the encoded header and claims with a dot,
 * takes the HMAC of exactly that text and appends it as the third part. Verification splits at the
 * dots, decodes the first two parts, takes the same HMAC over the text as received, compares, and
 * then tests the time claims. Nothing is kept between calls but the encoded header.
 */
#include "platform/jwt/jwt.hpp"

#include <array>
#include <optional>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "platform/base/base64.hpp"

namespace folionet::platform::jwt {
namespace {

using Digest = std::array<unsigned char, 32>;

std::optional<Digest> HMACSHA256(std::string_view key, std::string_view data) {
  Digest out{};
  unsigned int length = 0;
  if (HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
           reinterpret_cast<const unsigned char*>(data.data()), data.size(), out.data(),
           &length) == nullptr ||
      length != out.size()) {
    return std::nullopt;
  }
  return out;
}

// A base64url part holding a JSON object, or nullopt.
std::optional<nlohmann::json> DecodeObject(std::string_view part) {
  const auto text = DecodeBase64URL(part);
  if (!text) return std::nullopt;
  // The false argument turns exceptions off, so text that is not JSON yields a discarded value
  // instead of a throw.
  auto value = nlohmann::json::parse(*text, nullptr, false);
  if (value.is_discarded() || !value.is_object()) return std::nullopt;
  return value;
}

// Not present, or a number that `holds` accepts.
template <class Check>
bool TimeClaimHolds(const nlohmann::json& claims, const char* name, Check holds) {
  // An absent claim passes, but one of the wrong type fails: a string "exp" is refused, not
  // ignored.
  const auto it = claims.find(name);
  if (it == claims.end()) return true;
  return it->is_number() && holds(it->template get<double>());
}

}  // namespace

Result<std::string> SignHS256(const nlohmann::json& claims, std::string_view key) {
  if (key.empty()) return Fail("sign token: empty key");
  if (!claims.is_object()) return Fail("sign token: claims are not an object");
  static const std::string kHeader =
      EncodeBase64URL(nlohmann::json{{"alg", "HS256"}, {"typ", "JWT"}}.dump());
  std::string token = kHeader + "." + EncodeBase64URL(claims.dump());
  const auto digest = HMACSHA256(key, token);
  if (!digest) return Fail("sign token: HMAC-SHA256 failed");
  token += "." + EncodeBase64URL(std::string_view(reinterpret_cast<const char*>(digest->data()),
                                                  digest->size()));
  return token;
}

Result<Token> VerifyHS256(std::string_view token, std::string_view key,
                          std::chrono::system_clock::time_point now) {
  if (key.empty()) return Fail("verify token: empty key");
  const auto firstDot = token.find('.');
  const auto lastDot = token.rfind('.');
  // Exactly two dots are needed. "a.b" has both searches at 1; in "a.b.c.d" the second dot is at 3
  // but the last is at 5.
  if (firstDot == std::string_view::npos || firstDot == lastDot ||
      token.find('.', firstDot + 1) != lastDot) {
    return Fail("verify token: not three parts");
  }
  auto header = DecodeObject(token.substr(0, firstDot));
  auto claims = DecodeObject(token.substr(firstDot + 1, lastDot - firstDot - 1));
  if (!header || !claims) return Fail("verify token: malformed header or claims");
  const auto alg = header->find("alg");
  if (alg == header->end() || !alg->is_string() || alg->get<std::string>() != "HS256") {
    return Fail("verify token: algorithm is not HS256");
  }
  const auto signature = DecodeBase64URL(token.substr(lastDot + 1));
  const auto expected = HMACSHA256(key, token.substr(0, lastDot));
  // The sizes must agree first, because CRYPTO_memcmp reads that many bytes from both sides. It
  // takes the same time wherever they differ, so timing does not tell how much of a signature
  // matched.
  if (!signature || !expected || signature->size() != expected->size() ||
      CRYPTO_memcmp(signature->data(), expected->data(), expected->size()) != 0) {
    return Fail("verify token: signature mismatch");
  }
  // Rounded down to whole seconds: at 100.9 the value is 100, so an "exp" of 101 or 100.5 still
  // holds and 100 does not.
  const auto seconds =
      static_cast<double>(std::chrono::floor<std::chrono::seconds>(now).time_since_epoch().count());
  // An "exp" of 0 counts as absent.
  const bool timely =
      TimeClaimHolds(*claims, "exp", [&](double exp) { return exp == 0 || seconds < exp; }) &&
      TimeClaimHolds(*claims, "nbf", [&](double nbf) { return seconds >= nbf; }) &&
      TimeClaimHolds(*claims, "iat", [&](double iat) { return seconds >= iat; });
  if (!timely) return Fail("verify token: expired or not valid yet");
  return Token{std::string(token), std::move(*header), std::move(*claims)};
}

}  // namespace folionet::platform::jwt
