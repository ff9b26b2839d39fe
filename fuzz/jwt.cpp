// Sign-in tokens as a cookie brings them, parsed and verified. Only a token signed with the
// key may pass.

#include <chrono>
#include <cstdint>
#include <string_view>

#include "platform/jwt/jwt.hpp"

namespace jwt = folionet::platform::jwt;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view token(reinterpret_cast<const char*>(data), size);
  const auto now = std::chrono::system_clock::time_point(std::chrono::seconds(1'800'000'000));
  (void)jwt::VerifyHS256(token, "", now);
  if (auto t = jwt::VerifyHS256(token, "fuzz-key", now)) {
    if (!t->header.is_object() || !t->claims.is_object()) __builtin_trap();
  }
  // The input as claims: what is signed verifies, or fails on its time claims alone.
  const auto claims = nlohmann::json::parse(token, nullptr, false);
  if (claims.is_object()) {
    if (auto signed_ = jwt::SignHS256(claims, "fuzz-key")) {
      auto back = jwt::VerifyHS256(*signed_, "fuzz-key", now);
      if (back && back->claims != claims) __builtin_trap();
      if (!back && !claims.contains("exp") && !claims.contains("nbf") && !claims.contains("iat"))
        __builtin_trap();
    }
  }
  return 0;
}
