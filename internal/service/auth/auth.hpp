#pragma once

// Service: passwords (bcrypt, cost 10) and sign-in tokens (HS256 with the claims "name" and
// "exp"). Hashing and checking run on the offload pool, never on a serving thread. Read-only
// after Init, so safe from every thread; the sign-ins ended early are kept by Sessions.

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "internal/model/model.hpp"
#include "internal/service/auth/sessions.hpp"
#include "internal/service/handler/admin/ports/auth_service.hpp"
#include "platform/async/offload.hpp"
#include "platform/base/error.hpp"
#include "platform/http/ctx.hpp"

namespace folionet::internal::service::auth {

// What the service reads from the settings.
class Config {
 public:
  virtual ~Config() = default;
  [[nodiscard]] virtual std::chrono::nanoseconds JWTLifeTime() const = 0;
  [[nodiscard]] virtual const std::string& JWTSecretKey() const = 0;
};

// The name under which the access guard stores the verified token.
inline constexpr const char* kTokenLocal = "user";

// The JWT_SECRET_KEY that .env.example ships: anyone who read it could sign tokens.
inline constexpr std::string_view kExampleSecretKey = "change-me-to-a-long-random-secret";
// Shorter keys are easier to guess than the 32 bytes of the HMAC-SHA256 they key.
inline constexpr std::size_t kShortSecretKey = 32;

// Fails, naming JWT_SECRET_KEY, when the key is the example one.
[[nodiscard]] platform::Result<void> CheckSecretKey(std::string_view key);
// What start-up warns of: an empty key (no sign-in at all) or one under 32 bytes.
[[nodiscard]] std::optional<std::string> SecretKeyWarning(std::string_view key);

class Service final : public handler::admin::AuthService {
 public:
  // New tokens take their "exp" from `sessions` after a password change (none: nothing ended).
  Service(std::shared_ptr<const Config> config, platform::async::Offload& offload,
          std::shared_ptr<Sessions> sessions = nullptr)
      : config(std::move(config)), offload(&offload), sessions(std::move(sessions)) {}

  // handler::admin::AuthService
  [[nodiscard]] boost::asio::awaitable<platform::Result<std::string>> GeneratePasswordHash(
      std::string password) const override;
  [[nodiscard]] boost::asio::awaitable<platform::Result<bool>> IsCorrectPassword(
      std::string password, std::string hash) const override;
  // Fails when JWT_SECRET_KEY is empty: a token signed with no key is one anybody can make.
  [[nodiscard]] platform::Result<std::string> GenerateToken(const model::User& user) const override;
  [[nodiscard]] platform::Result<nlohmann::json> GetClaims(
      const platform::http::Ctx& c) const override;

 private:
  std::shared_ptr<const Config> config;
  platform::async::Offload* offload;
  std::shared_ptr<Sessions> sessions;
};

// The service over `config`; its password work runs on `offload`, which outlives it.
[[nodiscard]] std::shared_ptr<Service> Init(std::shared_ptr<const Config> config,
                                            platform::async::Offload& offload,
                                            std::shared_ptr<Sessions> sessions = nullptr);

}  // namespace folionet::internal::service::auth
