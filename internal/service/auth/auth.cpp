#include "internal/service/auth/auth.hpp"

#include <any>

#include "internal/service/auth/bcrypt.hpp"
#include "platform/jwt/jwt.hpp"

namespace folionet::internal::service::auth {

using platform::Fail;
using platform::Result;

boost::asio::awaitable<Result<std::string>> Service::GeneratePasswordHash(
    std::string password) const {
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
  const auto expires = std::chrono::floor<std::chrono::seconds>(
      std::chrono::system_clock::now() +
      std::chrono::duration_cast<std::chrono::system_clock::duration>(config->JWTLifeTime()));
  const nlohmann::json claims = {{"name", user.Username},
                                 {"exp", expires.time_since_epoch().count()}};
  return platform::jwt::SignHS256(claims, key);
}

Result<nlohmann::json> Service::GetClaims(const platform::http::Ctx& c) const {
  const std::any* local = c.Locals(kTokenLocal);
  const auto* token = local ? std::any_cast<platform::jwt::Token>(local) : nullptr;
  if (token == nullptr) return Fail("no verified token for this request");
  return token->claims;
}

std::shared_ptr<Service> Init(std::shared_ptr<const Config> config,
                              platform::async::Offload& offload) {
  return std::make_shared<Service>(std::move(config), offload);
}

}  // namespace folionet::internal::service::auth
