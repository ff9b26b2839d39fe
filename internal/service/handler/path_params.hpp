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

}  // namespace folionet::internal::service::handler
