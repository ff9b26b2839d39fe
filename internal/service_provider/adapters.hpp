#pragma once

// Small forwarding adapters that bind the general-purpose library to the narrow
// interfaces its users declare. They are kept here, in the composition root, so that
// neither side knows the other.

#include <memory>
#include <string>

#include "shared/logger/smtp_client.hpp"
#include "shared/smtp/smtp.hpp"

namespace folionet::internal::service_provider {

// The mail client as the logger's e-mail sink sees it.
class LoggerSMTPClient final : public shared::logger::SMTPClient {
 public:
  explicit LoggerSMTPClient(shared::smtp::SMTP client) : client_(std::move(client)) {}

  // shared::logger::SMTPClient
  [[nodiscard]] platform::Result<void> Send(const std::string& recipient,
                                            const std::string& subject, const std::string& body,
                                            bool html) const override {
    return client_.Send(recipient, subject, body, html);
  }

 private:
  shared::smtp::SMTP client_;
};

}  // namespace folionet::internal::service_provider
