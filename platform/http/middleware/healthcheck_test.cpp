/*
 * Sends requests through an app that has the health check in front of a catch-all route; both
 * answer 200, so the body tells which of them did.
 */
#include "platform/http/middleware/healthcheck.hpp"

#include <gtest/gtest.h>

#include "platform/http/app.hpp"
#include "platform/http/testing.hpp"

namespace folionet::platform::http::middleware {
namespace {

TEST(HealthCheck, AnswersGetOfTheTwoProbesAndPassesEverythingElseOn) {
  App app(Config{});
  app.Use(NewHealthCheck());
  app.All("*", {Answer([](Ctx& c) { return c.SendString("route"); })});

  // The query is not part of the path, so /readyz?x=1 is still a probe, while another letter case
  // or a further segment makes an ordinary request.
  const struct {
    const char* method;
    const char* target;
    const char* body;
  } cases[] = {
      {"GET", "/livez", "OK"},      {"GET", "/livez/", "OK"},   {"GET", "/readyz", "OK"},
      {"GET", "/readyz?x=1", "OK"}, {"GET", "/LIVEZ", "route"}, {"POST", "/livez", "route"},
      {"GET", "/livez/x", "route"}, {"GET", "/", "route"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(std::string(tc.method) + " " + tc.target);
    Request req;
    req.method = tc.method;
    req.target = tc.target;
    const Response res = HandleNow(app, std::move(req));
    EXPECT_EQ(res.status, 200);
    EXPECT_EQ(res.Body(), tc.body);
  }
}

}  // namespace
}  // namespace folionet::platform::http::middleware
