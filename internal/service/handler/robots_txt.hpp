#pragma once

// "/robots.txt": crawlers may read the whole site but the admin panel, and find the sitemap.

#include <string>
#include <string_view>

#include "platform/http/handler.hpp"

namespace folionet::internal::service::handler {

// The text for the site at `baseURL` (without a trailing "/").
[[nodiscard]] std::string RobotsTxt(std::string_view baseURL);

// Answers RobotsTxt, made once here: it depends on the site's address only, which is fixed
// while the server runs.
[[nodiscard]] platform::http::Handler NewRobotsHandler(std::string_view baseURL);

}  // namespace folionet::internal::service::handler
