#pragma once

// A real SMTP server (aiosmtpd, tests/smtp_server.py) on a loopback port for one test:
// started with Start(), stopped and its files removed when the object goes away.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/error.hpp"
#include "tests/support/process.hpp"

namespace folionet::tests::support {

struct SMTPServerOptions {
  // AUTH LOGIN is required with these credentials.
  std::string username{};
  std::string password{};
  // Offer no AUTH at all.
  bool noAuth = false;
  // Keep aiosmtpd's own LOGIN prompts ("User Name\0", "Password\0") instead of
  // "Username:" and "Password:".
  bool defaultPrompts = false;
  // When both are set, STARTTLS is offered (and required) with this PEM pair.
  std::string tlsCert{};
  std::string tlsKey{};
};

struct ReceivedMessage {
  std::string mailFrom;
  std::vector<std::string> recipients;
  std::vector<std::string> mailOptions;  // e.g. "BODY=8BITMIME"
  std::string data;                      // as the server kept it: CR and LF untouched
};

class SMTPServer {
 public:
  // Spawns the server on a port the kernel chooses and waits up to 15 s for it to listen.
  [[nodiscard]] static platform::Result<std::unique_ptr<SMTPServer>> Start(
      const SMTPServerOptions& options);

  ~SMTPServer();
  SMTPServer(const SMTPServer&) = delete;
  SMTPServer& operator=(const SMTPServer&) = delete;

  [[nodiscard]] std::uint16_t Port() const { return port; }

  // Every message accepted so far, in order of arrival.
  [[nodiscard]] platform::Result<std::vector<ReceivedMessage>> Messages() const;

 private:
  SMTPServer() = default;

  std::optional<Process> process;
  std::uint16_t port = 0;
  std::string dir;  // temporary directory holding the messages file
};

}  // namespace folionet::tests::support
