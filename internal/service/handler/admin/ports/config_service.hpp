#pragma once

// The settings the sign-in and sign-out pages read.

#include <chrono>
#include <string>

namespace folionet::internal::service::handler::admin {

class ConfigService {
 public:
  virtual ~ConfigService() = default;
  // The name of the cookie that carries the sign-in token.
  [[nodiscard]] virtual const std::string& JWTCookie() const = 0;
  // How long a sign-in lasts.
  [[nodiscard]] virtual std::chrono::nanoseconds JWTLifeTime() const = 0;
  // Whether the sign-in cookie goes out over HTTPS only (the site is served over HTTPS).
  [[nodiscard]] virtual bool JWTCookieSecure() const = 0;
};

}  // namespace folionet::internal::service::handler::admin
