#pragma once

// Path parameters as the pages use them: percent-decoded, so "/tag/%D1%82%D0%B5%D0%B3" names
// the tag whose address is "тег".

#include <optional>
#include <string>
#include <string_view>

#include "platform/http/ctx.hpp"

namespace folionet::internal::service::handler {

// The decoded path parameter `name`; nothing when it holds a malformed escape.
[[nodiscard]] std::optional<std::string> DecodedParam(const platform::http::Ctx& c,
                                                      std::string_view name);

// `text` as one path segment: every byte but ASCII letters, digits and "-._~" percent-encoded.
[[nodiscard]] std::string EscapedSegment(std::string_view text);

// Answers 301 with the address of the page `kind` ("article", "tag") named `url`, under the
// request's language prefix ("/en") when it has one.
[[nodiscard]] platform::Result<void> RedirectToStored(platform::http::Ctx& c, std::string_view kind,
                                                      std::string_view url);

}  // namespace folionet::internal::service::handler
