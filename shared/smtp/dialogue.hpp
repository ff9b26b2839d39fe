#pragma once

// The SMTP dialogue of one send, over a connection of its own: greeting, EHLO (HELO as
// fallback), STARTTLS when offered, authentication through an Authenticator, MAIL, RCPT,
// DATA and QUIT. It blocks the calling thread; the whole dialogue is bounded by
// Server::timeout.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.hpp"

namespace folionet::shared::smtp {

using platform::Result;

// What the dialogue knows about the server when authentication starts.
struct ServerInfo {
  std::string name;               // the host name the connection was made to
  bool tls = false;               // the connection is encrypted
  bool loopback = false;          // the peer is a loopback address
  std::vector<std::string> auth;  // the mechanisms the EHLO reply lists
};

struct AuthStart {
  std::string mechanism;
  std::optional<std::string> initialResponse;
};

// A SASL mechanism as the dialogue drives it. Challenges arrive base64-decoded and
// responses are encoded by the dialogue.
class Authenticator {
 public:
  virtual ~Authenticator() = default;
  [[nodiscard]] virtual Result<AuthStart> Start(const ServerInfo& server) = 0;
  // `more` is true for a 334 challenge and false for the final 235 reply. No response
  // (std::nullopt) ends the exchange.
  [[nodiscard]] virtual Result<std::optional<std::string>> Next(std::string_view challenge,
                                                                bool more) = 0;
};

// Detail of the error made from a rejecting server reply; its text is "code text".
struct ReplyError : platform::ErrorDetail {
  ReplyError(int code, std::string text) : code(code), text(std::move(text)) {}
  int code;
  std::string text;  // lines of a multi-line reply joined by "\n"
};

struct Server {
  std::string host;
  std::uint16_t port = 0;
  // Bound on the whole dialogue, from resolving the host to the reply to QUIT; must be
  // positive.
  std::chrono::nanoseconds timeout{};
};

// Runs the whole dialogue for one message. `from` and `to` are checked for CR and LF
// before anything is opened. `msg` is sent with dot-stuffing and bare LF as CRLF.
// Credentials are only sent over TLS or to a loopback peer (the Authenticator decides).
[[nodiscard]] Result<void> SendMail(const Server& server, Authenticator& auth,
                                    std::string_view from, std::string_view to,
                                    std::string_view msg);

// The data phase's transparency: a dot doubled at the start of every line, a LF without
// CR before it sent as CRLF, a CRLF added when `msg` does not end a line, then ".\r\n".
[[nodiscard]] std::string EncodeData(std::string_view msg);

}  // namespace folionet::shared::smtp
