#pragma once

// The dashboard's HTML, built once per monitor.

#include <chrono>
#include <string>
#include <string_view>

namespace folionet::platform::http::middleware {

// A page titled `title` (HTML-escaped) that polls its own address for JSON every `refresh`.
// Its charts are drawn by the page's own script: nothing is fetched from elsewhere.
[[nodiscard]] std::string DashboardPage(std::string_view title, std::chrono::milliseconds refresh);

}  // namespace folionet::platform::http::middleware
