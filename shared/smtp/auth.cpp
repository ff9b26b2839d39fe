/*
 * Answers the server's LOGIN prompts by their text, not by counting them, so a repeated prompt
 * gets the same answer again and no state is kept between calls.
 */
#include "shared/smtp/auth.hpp"

#include <fmt/format.h>

#include "platform/base/strings.hpp"

namespace folionet::shared::smtp {

using platform::Fail;

Result<AuthStart> auth::Start(const ServerInfo& server) {
  if (!server.tls && !server.loopback) {
    return Fail("smtp: refusing to send credentials over an unencrypted connection to " +
                server.name);
  }
  return AuthStart{"LOGIN", std::nullopt};
}

Result<std::optional<std::string>> auth::Next(std::string_view challenge, bool more) {
  std::string_view trimmed = platform::Trim(challenge);
  // One colon is dropped after trimming, so " Username: " and "USERNAME" both compare as
  // "username".
  if (trimmed.ends_with(':')) trimmed.remove_suffix(1);
  const std::string text = platform::ToLower(trimmed);

  if (!more) return std::nullopt;
  if (text == "username") return username;
  if (text == "password") return password;
  return Fail(fmt::format("unexpected server challenge: {}", text));
}

auth getAuth(std::string username, std::string password) {
  return auth(std::move(username), std::move(password));
}

}  // namespace folionet::shared::smtp
