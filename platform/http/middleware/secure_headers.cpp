/*
 * Turns the configuration into a list of name and value pairs once, when the middleware is made,
 * then puts that list on each response before calling the next handler. The list is const from
 * then on, so copies of the handler share it without locking.
 */
#include "platform/http/middleware/secure_headers.hpp"

#include <memory>
#include <utility>
#include <vector>

namespace folionet::platform::http::middleware {

Handler NewSecureHeaders(SecureHeadersConfig config) {
  auto headers = std::make_shared<std::vector<std::pair<std::string, std::string>>>();
  // Moves the text out of `config`, which is this function's own copy.
  const auto add = [&](const char* name, std::string& value) {
    if (!value.empty()) headers->emplace_back(name, std::move(value));
  };
  add("Cache-Control", config.cacheControl);
  add("X-Frame-Options", config.frameOptions);
  add("Content-Security-Policy", config.contentSecurityPolicy);
  add("Referrer-Policy", config.referrerPolicy);
  // No coroutine of its own: it hands back the next handler's.
  return [headers = std::shared_ptr<const std::vector<std::pair<std::string, std::string>>>(
              std::move(headers))](Ctx& c) {
    for (const auto& [name, value] : *headers) c.SetKept(name, value);
    return c.Next();
  };
}

}  // namespace folionet::platform::http::middleware
