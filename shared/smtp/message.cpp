/*
 * Appends the header lines, the separating empty line and the body to one string; doubling dots
 * and converting bare LFs is left to EncodeData at sending time.
 */
#include "shared/smtp/message.hpp"

namespace folionet::shared::smtp {

std::string BuildMessage(std::string_view recipient, std::string_view from,
                         std::string_view subject, std::string_view body, bool html) {
  std::string msg;
  // The fixed text takes at most 72 bytes, so 96 avoids a reallocation.
  msg.reserve(96 + recipient.size() + from.size() + subject.size() + body.size());
  msg.append("To: ").append(recipient).append("\r\n");
  msg.append("From: ").append(from).append("\r\n");
  msg.append("Subject: ").append(subject).append("\r\n");
  msg.append("Content-Type: ")
      .append(html ? "text/html" : "text/plain")
      .append("; charset=\"UTF-8\"\r\n");
  msg.append("\r\n");
  msg.append(body).append("\r\n");
  return msg;
}

}  // namespace folionet::shared::smtp
