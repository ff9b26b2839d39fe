/*
 * Turns a list of settings into a checked mail client and sends one message per call through it.
 * NewConfig runs the setting closures over a blank Config, and NewSMTP refuses missing credentials
 * and fills the other gaps before it builds the client. Send composes the whole message first and
 * only then passes it to SendMail with the connection data and the login.
 */
#include "shared/smtp/smtp.hpp"

#include "shared/smtp/auth.hpp"
#include "shared/smtp/dialogue.hpp"
#include "shared/smtp/message.hpp"

namespace folionet::shared::smtp {

using platform::Fail;

ConfigOption WithHost(std::string host) {
  return [host = std::move(host)](Config& c) { c.host = host; };
}
ConfigOption WithPort(std::uint16_t port) {
  return [port](Config& c) { c.port = port; };
}
ConfigOption WithUsername(std::string username) {
  return [username = std::move(username)](Config& c) { c.username = username; };
}
ConfigOption WithPassword(std::string password) {
  return [password = std::move(password)](Config& c) { c.password = password; };
}
ConfigOption WithTimeout(std::chrono::nanoseconds timeout) {
  return [timeout](Config& c) { c.timeout = timeout; };
}

Config NewConfig(const std::vector<ConfigOption>& options) {
  Config config;
  for (const auto& option : options) {
    // Calling an empty std::function throws std::bad_function_call, so empty entries are passed
    // over.
    if (option) option(config);
  }
  return config;
}

Result<SMTP> NewSMTP(Config config) {
  if (config.username.empty()) return Fail("empty username");
  if (config.password.empty()) return Fail("empty password");
  if (config.host.empty()) config.host = "localhost";
  if (config.port == 0) config.port = 587;
  if (config.timeout <= std::chrono::nanoseconds::zero()) config.timeout = kDefaultTimeout;
  return SMTP(std::move(config));
}

Result<void> SMTP::Send(const std::string& recipient, const std::string& subject,
                        const std::string& body, bool html) const {
  const std::string msg = BuildMessage(recipient, config.username, subject, body, html);
  // Made anew in each call, so concurrent sends on one client share no auth object.
  auth a = getAuth(config.username, config.password);
  return SendMail(Server{config.host, config.port, config.timeout}, a, config.username, recipient,
                  msg);
}

}  // namespace folionet::shared::smtp
