#include "internal/service/auth/auth.hpp"

#include <any>

#include <fmt/format.h>

#include "internal/service/auth/bcrypt.hpp"
#include "platform/jwt/jwt.hpp"

namespace folionet::internal::service::auth {

using platform::Fail;
using platform::Result;

namespace {
// Sign-outs of one user within one second that a new sign-in steps past, a second each.
constexpr int kSignedOutRetries = 16;
}  // namespace

Result<void> CheckSecretKey(std::string_view key) {
  if (key == kExampleSecretKey) {
    return Fail(
        "JWT_SECRET_KEY is the example key of .env.example, which anyone can read: set a long "
        "random one (openssl rand -hex 32)");
  }
  return {};
}

std::optional<std::string> SecretKeyWarning(std::string_view key) {
  if (key.empty()) return "JWT_SECRET_KEY is empty: no sign-in token is issued or accepted";
  if (key.size() < kShortSecretKey) {
    return fmt::format(
        "JWT_SECRET_KEY is {} bytes long, under {}: a short key is easier to guess; set a long "
        "random one (openssl rand -hex 32)",
        key.size(), kShortSecretKey);
  }
  return std::nullopt;
}

boost::asio::awaitable<Result<std::string>> Service::GeneratePasswordHash(
    std::string password) const {
  // The closure owns the password, so the job refers to nothing in the coroutine while it runs on
  // another thread.
  auto hash = [password = std::move(password)] { return HashPassword(password); };
  auto done = co_await offload->Run(std::move(hash));
  if (!done) co_return Fail(done.error());
  co_return std::move(*done);
}

boost::asio::awaitable<Result<bool>> Service::IsCorrectPassword(std::string password,
                                                                std::string hash) const {
  auto check = [password = std::move(password), hash = std::move(hash)] {
    return CheckPassword(password, hash);
  };
  auto done = co_await offload->Run(std::move(check));
  // A full queue is no answer about the password: the caller answers 503.
  if (!done) co_return Fail(done.error());
  co_return *done;
}

Result<std::string> Service::GenerateToken(const model::User& user) const {
  const std::string& key = config->JWTSecretKey();
  if (key.empty()) return Fail("empty JWT_SECRET_KEY: no token is issued");
  std::int64_t expires = TokenExpiry(std::chrono::system_clock::now(), config->JWTLifeTime());
  // Within the second of a password change, a second later, so that it differs from the tokens
  // the change ended.
  if (sessions) expires = sessions->ExpFor(user.Username, expires);
  // Within the second of a sign-out, the same claims would make the signed-out token again.
  for (int tries = 1;; ++tries) {
    const nlohmann::json claims = {{"name", user.Username}, {"exp", expires}};
    auto token = platform::jwt::SignHS256(claims, key);
    if (!token || !sessions || tries == kSignedOutRetries || !sessions->IsRevoked(*token)) {
      return token;
    }
    ++expires;
  }
}

Result<nlohmann::json> Service::GetClaims(const platform::http::Ctx& c) const {
  const std::any* local = c.Locals(kTokenLocal);
  // The pointer form of any_cast gives null for a value of another type instead of throwing, so a
  // missing entry and a foreign one both end in the error below.
  const auto* token = local ? std::any_cast<platform::jwt::Token>(local) : nullptr;
  if (token == nullptr) return Fail("no verified token for this request");
  return token->claims;
}

std::shared_ptr<Service> Init(std::shared_ptr<const Config> config,
                              platform::async::Offload& offload,
                              std::shared_ptr<Sessions> sessions) {
  return std::make_shared<Service>(std::move(config), offload, std::move(sessions));
}

}  // namespace folionet::internal::service::auth
