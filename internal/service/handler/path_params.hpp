#pragma once

// Path parameters as the pages use them. An address is decoded once from its path segment
// (Ctx::DecodedParams), so "/tag/%D1%82%D0%B5%D0%B3" names the tag whose address is "тег",
// and every link to it encodes it as one segment (PercentEncodeSegment).

#include <string_view>

#include "platform/http/ctx.hpp"

namespace folionet::internal::service::handler {

// Answers 301 with the address of the page `kind` ("article", "tag") named `url`, under the
// request's language prefix ("/en") when it has one, and `query` ("?page=2") after it.
[[nodiscard]] platform::Result<void> RedirectToStored(platform::http::Ctx& c, std::string_view kind,
                                                      std::string_view url,
                                                      std::string_view query = {});

}  // namespace folionet::internal::service::handler
