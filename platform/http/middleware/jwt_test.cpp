/*
 * Runs the guard inside a real App, with a route that reports the token it finds in the locals.
 * Token signs a token, CookieGuard supplies settings whose failures redirect to /open, and Call
 * sends one request and returns the answer. A 302 therefore means the guard refused, and the body
 * "admin" means that the token reached the route.
 */
#include "platform/http/middleware/jwt.hpp"

#include <any>
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/http/testing.hpp"
#include "platform/jwt/jwt.hpp"

namespace folionet::platform::http::middleware {
namespace {

// Expires an hour from now, because the guard checks against the system clock. `exp` is in whole
// seconds since the epoch.
std::string Token(const std::string& key) {
  const auto exp = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch() + std::chrono::hours(1))
                       .count();
  return *jwt::SignHS256({{"name", "admin"}, {"exp", exp}}, key);
}

// The filter exempts /open, the target of the redirect; otherwise a refused client would be
// redirected there again and again.
JWTConfig CookieGuard() {
  JWTConfig config;
  config.signingKey = "k";
  config.tokenLookup = "cookie:session";
  config.filter = [](const Ctx& c) { return c.Path() == "/open"; };
  config.errorHandler = [](Ctx& c, const Error&) { return Answered(c.Redirect("/open")); };
  return config;
}

// The route answers with the "name" claim of the token the guard stored.
Response Call(const JWTConfig& config, const std::string& path, const std::string& cookie) {
  App app(Config{});
  // The guard comes first in the route's list, so the route's handler runs only if the guard calls
  // Next.
  app.Get(path, {NewJWT(config), Answer([](Ctx& c) {
                   const std::any* user = c.Locals("user");
                   const auto* token = user ? std::any_cast<jwt::Token>(user) : nullptr;
                   return c.SendString(token ? token->claims.value("name", "?") : "no token");
                 })});
  Request req;
  req.method = "GET";
  req.target = path;
  if (!cookie.empty()) req.headers.set("Cookie", cookie);
  return HandleNow(app, std::move(req));
}

TEST(JWTGuard, PassesAValidCookieTokenOnAndStoresIt) {
  const Response res = Call(CookieGuard(), "/x", "a=b; session=" + Token("k"));
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.Body(), "admin");
}

// Covers no cookie, an empty one, a valid token under another name, and a token signed with a
// different key.
TEST(JWTGuard, EveryFailureGoesToTheFailureHandlerWithoutRunningTheRoute) {
  for (const std::string& cookie : std::vector<std::string>{"", "session=", "other=" + Token("k"),
                                                            "session=" + Token("other")}) {
    SCOPED_TRACE(cookie);
    const Response res = Call(CookieGuard(), "/x", cookie);
    EXPECT_EQ(res.status, 302);
    EXPECT_EQ(res.headers["Location"], "/open");
    EXPECT_EQ(res.Body(), "");
  }
  // The filter lets its path through unchecked.
  EXPECT_EQ(Call(CookieGuard(), "/open", "").Body(), "no token");
}

TEST(JWTGuard, SettingsItCannotKeepLetNothingThrough) {
  JWTConfig emptyKey = CookieGuard();
  emptyKey.signingKey = "";
  JWTConfig otherMethod = CookieGuard();
  otherMethod.signingMethod = "HS512";
  JWTConfig unknownSource = CookieGuard();
  unknownSource.tokenLookup = "query:session";
  // The token is valid for key "k", so the refusal comes from the settings alone.
  for (const JWTConfig& config : {emptyKey, otherMethod, unknownSource}) {
    EXPECT_EQ(Call(config, "/x", "session=" + Token("k")).status, 302);
  }
  // Without a failure handler: 401.
  JWTConfig bare;
  bare.signingKey = "k";
  EXPECT_EQ(Call(bare, "/x", "").status, 401);
}

}  // namespace
}  // namespace folionet::platform::http::middleware
