#pragma once

// Basic authentication against one account. A request passes when its Authorization header
// is "Basic " (any case) and standard Base64 of "user:password" naming that account; every
// other request is answered 401 with WWW-Authenticate "basic realm=<realm>" (the realm quoted
// only when it is not a token) and the body "Unauthorized".

#include <optional>
#include <string>
#include <string_view>

#include "platform/http/ctx.hpp"

namespace folionet::platform::http::middleware {

struct BasicAuthConfig {
  std::string user;
  std::string password;
  std::string realm = "Restricted";
};

// With an empty user or password nobody passes: an empty account would open to "Og==".
[[nodiscard]] Handler NewBasicAuth(BasicAuthConfig config);

}  // namespace folionet::platform::http::middleware
