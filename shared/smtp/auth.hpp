#pragma once

// The LOGIN mechanism: the server asks for "Username:" and "Password:" in turn.

#include <optional>
#include <string>
#include <string_view>

#include "shared/smtp/dialogue.hpp"

namespace folionet::shared::smtp {

class auth final : public Authenticator {
 public:
  auth(std::string username, std::string password)
      : username(std::move(username)), password(std::move(password)) {}

  // Authenticator
  // "LOGIN" with no initial response. Fails rather than send the password in clear:
  // the connection must be encrypted or the peer a loopback address.
  [[nodiscard]] Result<AuthStart> Start(const ServerInfo& server) override;
  // The challenge is trimmed of white space and one trailing ":" and lower-cased;
  // "username" and "password" answer with the credential, anything else fails with
  // "unexpected server challenge: <processed text>". With `more` false: no response.
  [[nodiscard]] Result<std::optional<std::string>> Next(std::string_view challenge,
                                                        bool more) override;

 private:
  std::string username;
  std::string password;
};

// The authenticator for one dialogue.
[[nodiscard]] auth getAuth(std::string username, std::string password);

}  // namespace folionet::shared::smtp
