#include "platform/http/middleware/basicauth.hpp"

#include <array>
#include <cctype>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include <openssl/crypto.h>
#include <openssl/sha.h>

#include "platform/base/base64.hpp"

namespace folionet::platform::http::middleware {
namespace {

using Digest = std::array<unsigned char, SHA256_DIGEST_LENGTH>;

// Comparing digests rather than the texts keeps the time independent of where, and whether
// in length, the texts differ.
Digest Hash(std::string_view s) {
  Digest d{};
  SHA256(reinterpret_cast<const unsigned char*>(s.data()), s.size(), d.data());
  return d;
}

bool StartsWithBasic(std::string_view h) {
  constexpr std::string_view kScheme = "basic ";
  if (h.size() < kScheme.size()) return false;
  for (std::size_t i = 0; i < kScheme.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(h[i])) != kScheme[i]) return false;
  }
  return true;
}

struct Account {
  Digest user;
  Digest password;
  std::string challenge;
  bool open = false;  // false: nobody passes
};

}  // namespace

Handler NewBasicAuth(BasicAuthConfig config) {
  auto account = std::make_shared<Account>();
  account->open = !config.user.empty() && !config.password.empty();
  account->user = Hash(config.user);
  account->password = Hash(config.password);
  account->challenge = "basic realm=" + config.realm;

  return [account](Ctx& c) -> Result<void> {
    const auto pass = [&]() -> bool {
      const std::string_view header = c.Get("Authorization");
      if (!StartsWithBasic(header)) return false;
      const auto decoded = platform::DecodeBase64(header.substr(6));
      if (!decoded) return false;
      const std::size_t colon = decoded->find(':');
      if (colon == std::string::npos) return false;
      const Digest user = Hash(std::string_view(*decoded).substr(0, colon));
      const Digest password = Hash(std::string_view(*decoded).substr(colon + 1));
      // Both comparisons always run, so a right user name does not show in the timing.
      const int userDiffers = CRYPTO_memcmp(user.data(), account->user.data(), user.size());
      const int passwordDiffers =
          CRYPTO_memcmp(password.data(), account->password.data(), password.size());
      return account->open && (userDiffers | passwordDiffers) == 0;
    };
    if (pass()) return c.Next();
    c.Status(401);
    c.Set("WWW-Authenticate", account->challenge);
    return c.SendString("Unauthorized");
  };
}

}  // namespace folionet::platform::http::middleware
