#include "platform/http/middleware/basicauth.hpp"

#include <algorithm>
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

bool Passes(const Account& account, std::string_view header) {
  if (!StartsWithBasic(header)) return false;
  const auto decoded = platform::DecodeBase64(header.substr(6));
  if (!decoded) return false;
  const std::size_t colon = decoded->find(':');
  if (colon == std::string::npos) return false;
  const Digest user = Hash(std::string_view(*decoded).substr(0, colon));
  const Digest password = Hash(std::string_view(*decoded).substr(colon + 1));
  // Both comparisons always run, so a right user name does not show in the timing.
  const int userDiffers = CRYPTO_memcmp(user.data(), account.user.data(), user.size());
  const int passwordDiffers =
      CRYPTO_memcmp(password.data(), account.password.data(), password.size());
  return account.open && (userDiffers | passwordDiffers) == 0;
}

boost::asio::awaitable<Result<void>> BasicAuth(std::shared_ptr<const Account> account, Ctx& c) {
  if (Passes(*account, c.Get("Authorization"))) co_return co_await c.Next();
  c.Status(401);
  c.Set("WWW-Authenticate", account->challenge);
  co_return c.SendString("Unauthorized");
}

bool IsTokenChar(char ch) {
  return (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') ||
         std::string_view("!#$%&'*+-.^_`|~").find(ch) != std::string_view::npos;
}

// The realm as the challenge's grammar takes it: bare when it is a token ("Restricted"), else
// a quoted-string with quotes and backslashes escaped, so a client reads back exactly the
// configured text.
std::string RealmValue(std::string_view text) {
  if (!text.empty() && std::ranges::all_of(text, IsTokenChar)) return std::string(text);
  std::string out = "\"";
  for (const char ch : text) {
    if (ch == '"' || ch == '\\') out += '\\';
    out += ch;
  }
  out += '"';
  return out;
}

}  // namespace

Handler NewBasicAuth(BasicAuthConfig config) {
  auto account = std::make_shared<Account>();
  account->open = !config.user.empty() && !config.password.empty();
  account->user = Hash(config.user);
  account->password = Hash(config.password);
  account->challenge = "basic realm=" + RealmValue(config.realm);

  return [account = std::shared_ptr<const Account>(std::move(account))](Ctx& c) {
    return BasicAuth(account, c);
  };
}

}  // namespace folionet::platform::http::middleware
