#pragma once

// Passwords and sign-in tokens as the admin pages use them.

#include <string>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "internal/model/model.hpp"
#include "platform/base/error.hpp"
#include "platform/http/ctx.hpp"

namespace folionet::internal::service::handler::admin {

class AuthService {
 public:
  virtual ~AuthService() = default;
  // The bcrypt text form of `password`; the hashing runs off the serving thread. A password
  // over 72 bytes fails: bcrypt would silently read only its first 72.
  [[nodiscard]] virtual boost::asio::awaitable<platform::Result<std::string>> GeneratePasswordHash(
      std::string password) const = 0;
  // True only when `password` matches `hash`; false for a malformed or empty hash too. Runs
  // off the serving thread, and fails when it cannot: platform::Unavailable when the check
  // would wait past the queue's bound, which says nothing of the password.
  [[nodiscard]] virtual boost::asio::awaitable<platform::Result<bool>> IsCorrectPassword(
      std::string password, std::string hash) const = 0;
  // A signed token naming the user, valid for the configured lifetime.
  [[nodiscard]] virtual platform::Result<std::string> GenerateToken(
      const model::User& user) const = 0;
  // The claims of the token the access guard verified for this request.
  [[nodiscard]] virtual platform::Result<nlohmann::json> GetClaims(
      const platform::http::Ctx& c) const = 0;
};

}  // namespace folionet::internal::service::handler::admin
