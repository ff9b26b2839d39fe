#pragma once

// A minimal mail sender: one Send is one complete SMTP dialogue (STARTTLS when offered,
// AUTH LOGIN, one message to one recipient). Nothing is kept between sends.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/base/error.hpp"

namespace folionet::shared::smtp {

using platform::Result;

// Bound on a whole dialogue: resolving, connecting, every reply, the TLS handshake and
// every write share one deadline, so no server, however it paces its answers, holds a
// Send for longer.
inline constexpr std::chrono::nanoseconds kDefaultTimeout = std::chrono::seconds(30);

struct Config {
  std::string host;
  std::uint16_t port = 0;
  // The login name; also the sender address of every message.
  std::string username;
  std::string password;
  // Bound on the whole dialogue of one Send; zero or less means kDefaultTimeout.
  std::chrono::nanoseconds timeout{0};
};

// A setting: an operation applied to a Config.
using ConfigOption = std::function<void(Config&)>;

[[nodiscard]] ConfigOption WithHost(std::string host);
[[nodiscard]] ConfigOption WithPort(std::uint16_t port);
[[nodiscard]] ConfigOption WithUsername(std::string username);
[[nodiscard]] ConfigOption WithPassword(std::string password);
[[nodiscard]] ConfigOption WithTimeout(std::chrono::nanoseconds timeout);

// An empty Config with `options` applied in order; a later setting of a field wins.
[[nodiscard]] Config NewConfig(const std::vector<ConfigOption>& options);

class SMTP;

// Checks `config` and fills defaults: fails with "empty username", then "empty password";
// an empty host becomes "localhost", port 0 becomes 587, no timeout kDefaultTimeout.
[[nodiscard]] Result<SMTP> NewSMTP(Config config);

// The client. Read-only after construction, so concurrent sends need no locking.
class SMTP {
 public:
  // Sends one message (see BuildMessage in message.hpp) from `username` to `recipient`,
  // in the caller's thread. STARTTLS is used whenever the server offers it, verifying the
  // certificate for `host` against the system's default roots (SSL_CERT_FILE and
  // SSL_CERT_DIR are honoured); without TLS the password goes only to a loopback peer.
  // Errors come back unchanged: "smtp: A line must not contain CR or LF" before any
  // connection, connection and TLS failures, timeouts, "smtp: server doesn't support
  // AUTH", "unexpected server challenge: ...", and any rejecting reply as its code and
  // text ("535 5.7.8 ...", with a ReplyError detail from dialogue.hpp).
  [[nodiscard]] Result<void> Send(const std::string& recipient, const std::string& subject,
                                  const std::string& body, bool html) const;

  // The completed configuration.
  [[nodiscard]] const Config& GetConfig() const { return config; }

 private:
  explicit SMTP(Config config) : config(std::move(config)) {}
  friend Result<SMTP> NewSMTP(Config config);

  Config config;
};

}  // namespace folionet::shared::smtp
