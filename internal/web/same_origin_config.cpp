#include <memory>
#include <string>
#include <utility>

#include "internal/service/i18n/i18n.hpp"
#include "internal/web/web.hpp"
#include "platform/base/strings.hpp"
#include "platform/http/route.hpp"
#include "platform/template/value.hpp"
#include "shared/logger/logger.hpp"

namespace folionet::internal::web {

namespace http = platform::http;
namespace i18n = service::i18n;

std::string RequestOrigin(std::string_view siteURL, std::string_view host) {
  constexpr std::string_view kHttps = "https://";
  // The site's own https address; any other name the server is reached by is plain http
  // (a TLS proxy in front passes the public name on in Host).
  bool https = false;
  if (siteURL.starts_with(kHttps)) {
    std::string_view authority = siteURL.substr(kHttps.size());
    authority = authority.substr(0, authority.find('/'));
    https = platform::EqualsIgnoreCase(authority, host);
  }
  return (https ? "https://" : "http://") + std::string(host);
}

namespace {

boost::asio::awaitable<platform::Result<void>> RefusalPage(http::Ctx& c) {
  const platform::tmpl::Value data = platform::tmpl::Map{{"lang", i18n::LanguageFromContext(c)}};
  c.Status(403);
  if (auto r = c.Render("admin/cross_origin", data); !r) {
    shared::logger::Error(c.Context(),
                          platform::Wrap("render cross-origin template", r.error()).Text());
    co_return c.SendStatus(403);
  }
  co_return platform::Result<void>{};
}

}  // namespace

http::middleware::SameOriginConfig getSameOriginConfig(const ServiceProvider& sp) {
  http::middleware::SameOriginConfig cfg;
  // Init has checked the address; its empty default is plain http.
  auto site = std::make_shared<const std::string>(
      service::config::SiteBaseURL(sp.ConfigService()).value_or(""));
  cfg.ownOrigin = [site](const http::Ctx& c) { return RequestOrigin(*site, c.Get("Host")); };
  // Signing out changes state on GET too; matched as the route table matches the path.
  auto logout = std::make_shared<const http::Pattern>(*http::Pattern::Parse("/admin/logout"));
  cfg.everyMethod = [logout](const http::Ctx& c) {
    std::vector<std::pair<std::string, std::string>> params;
    return logout->Match(c.Path(), params);
  };
  // The reason is neither logged nor shown.
  cfg.errorHandler = [](http::Ctx& c, const platform::Error&) { return RefusalPage(c); };
  return cfg;
}

}  // namespace folionet::internal::web
