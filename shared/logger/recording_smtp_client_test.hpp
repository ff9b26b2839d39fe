#pragma once

// For the logger's tests: an SMTP client that records each mail instead of sending it.

#include <stdexcept>
#include <string>
#include <vector>

#include "shared/logger/smtp_client.hpp"

namespace folionet::shared::logger::fakes {

struct Mail {
  std::string recipient, subject, body;
  bool html;
};

// Records every mail; then fails with `failure` when set, or throws when `throws` is set.
class RecordingSMTPClient : public SMTPClient {
 public:
  platform::Result<void> Send(const std::string& recipient, const std::string& subject,
                              const std::string& body, bool html) const override {
    mails.push_back({recipient, subject, body, html});
    if (throws) throw std::runtime_error("client threw");
    if (!failure.empty()) return platform::Fail(failure);
    return {};
  }
  mutable std::vector<Mail> mails;
  std::string failure;
  bool throws = false;
};

}  // namespace folionet::shared::logger::fakes
