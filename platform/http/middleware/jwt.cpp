/*
 * Guards routes with a token check. NewJWT parses the settings once into a Guard that all requests
 * share read-only; for each request Check then applies the filter, finds the token, verifies it,
 * and either stores it and runs the rest of the chain or hands the error on.
 */
#include "platform/http/middleware/jwt.hpp"

#include <chrono>
#include <memory>
#include <optional>
#include <string_view>

#include "platform/jwt/jwt.hpp"

namespace folionet::platform::http::middleware {
namespace {

struct Guard {
  JWTConfig config;
  std::optional<std::string> cookie;  // else the header
  std::string header;
  // Stays false unless NewJWT finds every setting workable, so the guard refuses by default.
  bool usable = false;
};

std::string_view FindToken(const Guard& g, const Ctx& c) {
  if (g.cookie) return c.Cookies(*g.cookie);
  std::string_view value = c.Get(g.header);
  constexpr std::string_view kBearer = "Bearer ";
  if (!value.starts_with(kBearer)) return {};
  return value.substr(kBearer.size());
}

boost::asio::awaitable<Result<void>> Refuse(Ctx& c) {
  c.Status(401);
  co_return c.SendString("Unauthorized");
}

// Holds the Guard by value, so the coroutine's frame keeps it alive across each wait.
boost::asio::awaitable<Result<void>> Check(std::shared_ptr<const Guard> g, Ctx& c) {
  if (g->config.filter && g->config.filter(c)) co_return co_await c.Next();
  Result<jwt::Token> token = Fail("guard cannot check tokens with these settings");
  if (g->usable) {
    const std::string_view raw = FindToken(*g, c);
    token = raw.empty()
                ? Fail("missing or empty token")
                : jwt::VerifyHS256(raw, g->config.signingKey, std::chrono::system_clock::now());
  }
  if (!token) {
    if (g->config.errorHandler) co_return co_await g->config.errorHandler(c, token.error());
    co_return co_await Refuse(c);
  }
  c.Locals(g->config.contextKey, std::move(*token));
  co_return co_await c.Next();
}

}  // namespace

Handler NewJWT(JWTConfig config) {
  auto g = std::make_shared<Guard>();
  // These views point into config.tokenLookup, so they must be used before config is moved from
  // below. "cookie:session" splits into "cookie" and "session"; without a colon the name is empty
  // and the guard unusable.
  const std::string_view lookup = config.tokenLookup;
  const std::size_t colon = lookup.find(':');
  const std::string_view source = lookup.substr(0, colon);
  const std::string_view name = colon == std::string_view::npos ? "" : lookup.substr(colon + 1);
  if (source == "cookie") g->cookie.emplace(name);
  if (source == "header") g->header = std::string(name);
  g->usable = (source == "cookie" || source == "header") && !name.empty() &&
              config.signingMethod == "HS256" && !config.signingKey.empty();
  g->config = std::move(config);
  return [g = std::shared_ptr<const Guard>(std::move(g))](Ctx& c) { return Check(g, c); };
}

}  // namespace folionet::platform::http::middleware
