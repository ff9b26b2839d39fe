/*
 * Builds the crawler rules as one string when the handler is created, then passes that same shared
 * string to each answer.
 */
#include "internal/service/handler/robots_txt.hpp"

#include <memory>

#include "platform/http/ctx.hpp"
#include "platform/http/handler.hpp"

namespace folionet::internal::service::handler {

namespace http = platform::http;

std::string RobotsTxt(std::string_view baseURL) {
  return std::string("User-agent: *\nAllow: /\nDisallow: /admin\n\nSitemap: ")
      .append(baseURL)
      .append("/sitemap.xml\n");
}

http::Handler NewRobotsHandler(std::string_view baseURL) {
  auto text = std::make_shared<const std::string>(RobotsTxt(baseURL));
  // Captures the pointer by value, so the text lives as long as the handler does.
  return [text](http::Ctx& c) {
    c.Type("text/plain; charset=utf-8");
    c.SendShared(text);
    return http::Answered();
  };
}

}  // namespace folionet::internal::service::handler
