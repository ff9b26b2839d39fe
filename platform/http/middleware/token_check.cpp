/*
 * Looks up the token an earlier handler left in the request's locals and asks `accept` about it,
 * calling the next handler on a yes and otherwise ending the request with a refusal.
 */
#include "platform/http/middleware/token_check.hpp"

#include <any>
#include <memory>

namespace folionet::platform::http::middleware {
namespace {

boost::asio::awaitable<Result<void>> Check(std::shared_ptr<const TokenCheckConfig> config, Ctx& c) {
  if (config->filter && config->filter(c)) co_return co_await c.Next();
  const std::any* local = c.Locals(config->contextKey);
  // The pointer form of any_cast gives null for a value of another type instead of throwing, so
  // such a value counts as no token.
  const auto* token = local ? std::any_cast<jwt::Token>(local) : nullptr;
  if (token != nullptr && config->accept && config->accept(*token)) co_return co_await c.Next();
  if (config->errorHandler) {
    const Error refused = token == nullptr ? Error("no verified token") : Error("token refused");
    co_return co_await config->errorHandler(c, refused);
  }
  c.Status(401);
  co_return c.SendString("Unauthorized");
}

}  // namespace

Handler NewTokenCheck(TokenCheckConfig config) {
  auto shared = std::make_shared<const TokenCheckConfig>(std::move(config));
  return [shared](Ctx& c) { return Check(shared, c); };
}

}  // namespace folionet::platform::http::middleware
