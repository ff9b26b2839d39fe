#include "platform/http/middleware/basicauth.hpp"

#include <array>
#include <cctype>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include <openssl/crypto.h>
#include <openssl/sha.h>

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

int Sextet(char ch) {
  if (ch >= 'A' && ch <= 'Z') return ch - 'A';
  if (ch >= 'a' && ch <= 'z') return ch - 'a' + 26;
  if (ch >= '0' && ch <= '9') return ch - '0' + 52;
  if (ch == '+') return 62;
  if (ch == '/') return 63;
  return -1;
}

struct Account {
  Digest user;
  Digest password;
  std::string challenge;
  bool open = false;  // false: nobody passes
};

}  // namespace

std::optional<std::string> DecodeBase64(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t pad = 0;
  if (!text.empty() && text.back() == '=') pad = text[text.size() - 2] == '=' ? 2 : 1;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    std::uint32_t block = 0;
    for (std::size_t j = 0; j < 4; ++j) {
      const char ch = text[i + j];
      int v = 0;
      if (ch == '=' && last && j >= 4 - pad) {
        v = 0;
      } else {
        v = Sextet(ch);
        if (v < 0) return std::nullopt;
      }
      block = block << 6 | static_cast<std::uint32_t>(v);
    }
    out.push_back(static_cast<char>(block >> 16 & 0xff));
    if (!last || pad < 2) out.push_back(static_cast<char>(block >> 8 & 0xff));
    if (!last || pad < 1) out.push_back(static_cast<char>(block & 0xff));
  }
  return out;
}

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
      const auto decoded = DecodeBase64(header.substr(6));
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
