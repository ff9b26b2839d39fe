#pragma once

// Compact JSON Web Tokens signed with HMAC-SHA256: three base64url parts without padding
// (header, claims, signature) joined by dots. Verification is strict: the header must name
// "HS256" (no other algorithm, "none" least of all), the signature must be the 32 bytes of
// HMAC-SHA256 over the first two parts, and the time claims must hold. An empty key signs
// nothing and verifies nothing: anyone could make such a token.

#include <chrono>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/base/error.hpp"

namespace folionet::platform::jwt {

struct Token {
  std::string raw;
  nlohmann::json header;  // an object
  nlohmann::json claims;  // an object
};

// The token for `claims` (an object) with the header {"alg":"HS256","typ":"JWT"}.
[[nodiscard]] Result<std::string> SignHS256(const nlohmann::json& claims, std::string_view key);

// The verified token. Time claims, against `now` in whole seconds: "exp", when present and
// not 0, must be a number after now; "nbf" and "iat", when present, numbers not after now.
[[nodiscard]] Result<Token> VerifyHS256(std::string_view token, std::string_view key,
                                        std::chrono::system_clock::time_point now);

}  // namespace folionet::platform::jwt
