#pragma once

// EmailWriter: a byte sink that mails each record it is given, pretty-printed, as one
// plain-text message.

#include <memory>
#include <string>
#include <string_view>

#include "platform/base/error.hpp"
#include "shared/logger/smtp_client.hpp"

namespace folionet::shared::logger {

class EmailWriter {
 public:
  // Re-indents `record` (one JSON text, four blanks per level, a blank after each colon,
  // trailing line feed kept) and sends it with the subject to the recipient. A record that is
  // not valid JSON returns the indenting error and sends nothing; otherwise the send's result.
  [[nodiscard]] platform::Result<void> Write(std::string_view record) const;

 private:
  friend platform::Result<EmailWriter> NewEmailWriter(std::string recipient, std::string subject,
                                                      std::shared_ptr<const SMTPClient> client);
  EmailWriter(std::string recipient, std::string subject, std::shared_ptr<const SMTPClient> client);

  std::string recipient;
  std::string subject;
  std::shared_ptr<const SMTPClient> smtpClient;
};

// Fails with "empty recipient" for an empty recipient, and with "empty SMTP client" when
// `client` is null. An empty subject is accepted.
[[nodiscard]] platform::Result<EmailWriter> NewEmailWriter(
    std::string recipient, std::string subject, std::shared_ptr<const SMTPClient> client);

// The re-indenting step of Write: the text is checked as JSON first, then laid out again
// character by character, so member order, repeated keys and number spellings survive as
// written. Whitespace before the value is dropped; whitespace after it is kept.
[[nodiscard]] platform::Result<std::string> IndentJSON(std::string_view text);

}  // namespace folionet::shared::logger
