#include "shared/smtp/auth.hpp"

#include <fmt/format.h>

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
  constexpr std::string_view kSpace = " \t\n\v\f\r";
  const auto first = challenge.find_first_not_of(kSpace);
  std::string text;
  if (first != std::string_view::npos) {
    text = challenge.substr(first, challenge.find_last_not_of(kSpace) - first + 1);
  }
  if (text.ends_with(':')) text.pop_back();
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }

  if (!more) return std::nullopt;
  if (text == "username") return username;
  if (text == "password") return password;
  return Fail(fmt::format("unexpected server challenge: {}", text));
}

auth getAuth(std::string username, std::string password) {
  return auth(std::move(username), std::move(password));
}

}  // namespace folionet::shared::smtp
