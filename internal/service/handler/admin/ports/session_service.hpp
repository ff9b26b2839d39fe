#pragma once

// Ending sign-ins before their tokens expire, as the sign-out and password pages do.

#include "internal/model/model.hpp"
#include "platform/http/ctx.hpp"

namespace folionet::internal::service::handler::admin {

class SessionService {
 public:
  virtual ~SessionService() = default;
  // The token the access guard verified for this request is refused from now until it expires.
  virtual void SignOut(const platform::http::Ctx& c) = 0;
  // Every token naming `user` issued until now is refused from now on, in every browser; tokens
  // issued afterwards (the one that keeps the changing browser signed in) pass.
  virtual void PasswordChanged(const model::User& user) = 0;
};

}  // namespace folionet::internal::service::handler::admin
