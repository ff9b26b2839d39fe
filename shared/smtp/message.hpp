#pragma once

#include <string>
#include <string_view>

namespace folionet::shared::smtp {

// The whole message text: the To, From, Subject and Content-Type ("text/html" or
// "text/plain", charset UTF-8) headers, an empty line and the body, each line ended by
// CRLF. Nothing is encoded; no other header is written.
[[nodiscard]] std::string BuildMessage(std::string_view recipient, std::string_view from,
                                       std::string_view subject, std::string_view body, bool html);

}  // namespace folionet::shared::smtp
