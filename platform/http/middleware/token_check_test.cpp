/*
 * Puts the check behind a real JWT guard and looks at which requests reach the route. Call builds
 * a fresh app from the given settings for one request, and RefusingRevoked supplies the usual
 * settings, from which the tests take away the filter or the rule.
 */
#include "platform/http/middleware/token_check.hpp"

#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "platform/http/middleware/jwt.hpp"
#include "platform/http/testing.hpp"

namespace folionet::platform::http::middleware {
namespace {

// Signs with "k", the key Call gives the guard, and expires in an hour, so the guard accepts it
// and the result rests on the check.
std::string Token(const std::string& name) {
  const auto exp = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch() + std::chrono::hours(1))
                       .count();
  return *jwt::SignHS256({{"name", name}, {"exp", exp}}, "k");
}

// The guard lets "/open" through unchecked and stores what it verified; the check after it
// refuses tokens naming "revoked".
Response Call(TokenCheckConfig check, const std::string& path, const std::string& cookie) {
  JWTConfig guard;
  guard.signingKey = "k";
  guard.tokenLookup = "cookie:session";
  guard.filter = [](const Ctx& c) { return c.Path() == "/open"; };
  guard.errorHandler = [](Ctx& c, const Error&) { return Answered(c.Redirect("/open")); };
  App app(Config{});
  // The guard has to come first, because the check reads what the guard stored.
  app.Get(path, {NewJWT(std::move(guard)), NewTokenCheck(std::move(check)),
                 Answer([](Ctx& c) { return c.SendString("route"); })});
  Request req;
  req.method = "GET";
  req.target = path;
  if (!cookie.empty()) req.headers.set("Cookie", cookie);
  return HandleNow(app, std::move(req));
}

TokenCheckConfig RefusingRevoked() {
  TokenCheckConfig check;
  check.filter = [](const Ctx& c) { return c.Path() == "/open"; };
  check.accept = [](const jwt::Token& t) { return t.claims.value("name", "") != "revoked"; };
  check.errorHandler = [](Ctx& c, const Error&) { return Answered(c.Redirect("/open")); };
  return check;
}

TEST(TokenCheck, PassesWhatItAcceptsAndSendsTheRestToItsFailureHandler) {
  EXPECT_EQ(Call(RefusingRevoked(), "/x", "session=" + Token("admin")).Body(), "route");
  const Response refused = Call(RefusingRevoked(), "/x", "session=" + Token("revoked"));
  EXPECT_EQ(refused.status, 302);
  EXPECT_EQ(refused.headers["Location"], "/open");
  // The route would have written "route", so an empty body shows that it did not run.
  EXPECT_EQ(refused.Body(), "");
  // Its filter lets the guard's open path through without a token.
  EXPECT_EQ(Call(RefusingRevoked(), "/open", "").Body(), "route");
}

TEST(TokenCheck, NoTokenOrNoRuleLetsNothingThrough) {
  // The guard passed "/open" unchecked, so nothing is stored there for a check without the
  // same filter.
  TokenCheckConfig unfiltered = RefusingRevoked();
  unfiltered.filter = nullptr;
  // Even a valid cookie does not help: the guard's filter skips "/open", so the check finds no
  // token and redirects.
  EXPECT_EQ(Call(unfiltered, "/open", "session=" + Token("admin")).status, 302);
  TokenCheckConfig noRule = RefusingRevoked();
  noRule.accept = nullptr;
  EXPECT_EQ(Call(noRule, "/x", "session=" + Token("admin")).status, 302);
  // Without an errorHandler the refusal falls to the check's own 401 and body, although the guard
  // accepted the token.
  TokenCheckConfig bare;
  bare.accept = [](const jwt::Token&) { return false; };
  const Response res = Call(bare, "/x", "session=" + Token("admin"));
  EXPECT_EQ(res.status, 401);
  EXPECT_EQ(res.Body(), "Unauthorized");
}

}  // namespace
}  // namespace folionet::platform::http::middleware
