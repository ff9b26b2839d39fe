#pragma once

// What the e-mail sink needs from a mail client: one send. The composition root binds the
// real client to it with a small adapter; tests pass fakes.

#include <string>

#include "platform/base/error.hpp"

namespace folionet::shared::logger {

class SMTPClient {
 public:
  virtual ~SMTPClient() = default;

  // Sends one message; `html` clear means plain text. Must return in bounded time: the
  // logging call that triggers it waits for it.
  [[nodiscard]] virtual platform::Result<void> Send(const std::string& recipient,
                                                    const std::string& subject,
                                                    const std::string& body, bool html) const = 0;
};

}  // namespace folionet::shared::logger
