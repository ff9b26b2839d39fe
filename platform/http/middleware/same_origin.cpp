#include "platform/http/middleware/same_origin.hpp"

#include <memory>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "platform/base/strings.hpp"

namespace folionet::platform::http::middleware {
namespace {

bool IsSafe(std::string_view method) {
  return method == "GET" || method == "HEAD" || method == "OPTIONS";
}

std::string HostOrigin(const Ctx& c) { return "http://" + std::string(c.Get("Host")); }

// Why a request does not come from `ownOrigin`; nothing when it does, or when it has neither
// header to tell.
std::optional<Error> CrossOrigin(const Ctx& c, std::string_view ownOrigin) {
  // The browser's own word on where the request comes from wins over Origin: it is sent on
  // navigations too, where Origin is not.
  if (const std::string_view site = c.Get("Sec-Fetch-Site"); !site.empty()) {
    if (site == "same-origin" || site == "none") return std::nullopt;
    return Error(fmt::format("cross-origin request: Sec-Fetch-Site {}", site));
  }
  const std::string_view origin = c.Get("Origin");
  if (origin.empty() || EqualsIgnoreCase(origin, ownOrigin)) return std::nullopt;
  return Error(fmt::format("cross-origin request: Origin {}", origin));
}

boost::asio::awaitable<Result<void>> Check(std::shared_ptr<const SameOriginConfig> config, Ctx& c) {
  if (IsSafe(c.Method()) && !(config->everyMethod && config->everyMethod(c))) {
    co_return co_await c.Next();
  }
  const std::string own = config->ownOrigin ? config->ownOrigin(c) : HostOrigin(c);
  std::optional<Error> refusal = CrossOrigin(c, own);
  if (!refusal) co_return co_await c.Next();
  if (config->errorHandler) co_return co_await config->errorHandler(c, *refusal);
  co_return c.SendStatus(403);
}

}  // namespace

Handler NewSameOrigin(SameOriginConfig config) {
  auto shared = std::make_shared<const SameOriginConfig>(std::move(config));
  return [shared](Ctx& c) { return Check(shared, c); };
}

}  // namespace folionet::platform::http::middleware
