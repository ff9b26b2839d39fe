/*
 * Runs the middleware in front of routes that answer, redirect, fail or do not exist and compares
 * the response headers, first with the defaults and then with changed settings. The first test
 * uses an error page that resets the response, so headers set in the ordinary way are lost there
 * while the middleware's must remain.
 */
#include "platform/http/middleware/secure_headers.hpp"

#include <gtest/gtest.h>

#include "platform/http/app.hpp"
#include "platform/http/status_error.hpp"
#include "platform/http/testing.hpp"

namespace folionet::platform::http::middleware {
namespace {

using boost::asio::awaitable;

// Mirrors the defaults of SecureHeadersConfig, so a changed default has to be changed here too.
const std::pair<const char*, const char*> kHeaders[] = {
    {"Cache-Control", "no-store"},
    {"X-Frame-Options", "DENY"},
    {"Content-Security-Policy", "frame-ancestors 'none'"},
    {"Referrer-Policy", "same-origin"},
};

// An error page that drops what the failed handler set, as the site's does.
awaitable<Result<void>> ResettingErrorPage(Ctx& c, const Error& err) {
  c.ResetResponse();
  c.Status(StatusOf(err));
  co_return c.SendString("error page");
}

// Stands after the header middleware in the group, so its redirect ends the chain before any route
// and must still carry the headers.
awaitable<Result<void>> RedirectUnlessSignedIn(Ctx& c) {
  if (c.Path() == "/admin/redirect") co_return c.Redirect("/admin/login");
  co_return co_await c.Next();
}

TEST(SecureHeaders, EveryAnswerUnderThePrefixCarriesThemErrorPagesIncluded) {
  Config cfg;
  cfg.errorHandler = ResettingErrorPage;
  App app(cfg);
  Group admin = app.MakeGroup("/admin", {NewSecureHeaders(), RedirectUnlessSignedIn});
  admin.Get("/page", {Answer([](Ctx& c) { return c.SendString("page"); })});
  admin.Get("/fail", {Answer([](Ctx& c) {
              c.Set("X-Half", "set");
              // The reset drops this value together with X-Half, and the answer is expected to
              // show the middleware's "no-store" again.
              c.Set("Cache-Control", "public");
              return Result<void>(Fail("boom"));
            })});
  app.Get("/public", {Answer([](Ctx& c) { return c.SendString("public"); })});

  const struct {
    const char* target;
    int status;
  } cases[] = {{"/admin/page", 200}, {"/ADMIN/page", 200}, {"/admin/redirect", 302},
               {"/admin/fail", 500}, {"/admin/none", 404}, {"/admin/page?x", 200}};
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.target);
    Request req;
    req.method = "GET";
    req.target = tc.target;
    const Response res = HandleNow(app, std::move(req));
    EXPECT_EQ(res.status, tc.status);
    for (const auto& [name, value] : kHeaders) EXPECT_EQ(res.Header(name), value) << name;
    EXPECT_EQ(res.Header("X-Half"), "");
  }
  // "/administration" begins with the same letters as the prefix but is another path segment, so
  // the group must not match it.
  for (const char* target : {"/public", "/administration", "/nowhere"}) {
    SCOPED_TRACE(target);
    Request req;
    req.method = "GET";
    req.target = target;
    const Response res = HandleNow(app, std::move(req));
    for (const auto& [name, value] : kHeaders) EXPECT_EQ(res.Header(name), "") << name;
  }
}

TEST(SecureHeaders, AnEmptyValueLeavesItsHeaderOut) {
  App app(Config{});
  app.Use(NewSecureHeaders({.cacheControl = "", .referrerPolicy = "no-referrer"}));
  app.Get("/", {Answer([](Ctx& c) { return c.SendString("x"); })});
  Request req;
  req.method = "GET";
  req.target = "/";
  const Response res = HandleNow(app, std::move(req));
  // Counts the field, since Header gives "" for a missing one and could not tell it from one sent
  // empty.
  EXPECT_EQ(res.headers.count("Cache-Control"), 0U);
  EXPECT_EQ(res.Header("X-Frame-Options"), "DENY");
  EXPECT_EQ(res.Header("Referrer-Policy"), "no-referrer");
}

}  // namespace
}  // namespace folionet::platform::http::middleware
