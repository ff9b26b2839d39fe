#pragma once

// What the e-mail sink needs from a mail client: one send. The composition root binds the
// real client to it with a small adapter; tests pass fakes.

#include <string>

#include "platform/base/error.hpp"

namespace folionet::shared::logger {

class SMTPClient {
 public:
  virtual ~SMTPClient() = default;

  // Sends one message; `html` clear means plain text. Called from the e-mail sink's one
  // sender thread; it must return in bounded time, or the queue behind it fills and drops.
  [[nodiscard]] virtual platform::Result<void> Send(const std::string& recipient,
                                                    const std::string& subject,
                                                    const std::string& body, bool html) const = 0;
};

}  // namespace folionet::shared::logger
