/*
 * Requests go through a whole App whose one route sits behind the guard, so what is checked is the
 * finished response: status, body and challenge. The tables cover which headers pass for a given
 * account, accounts that admit nobody, and how the realm is written in the challenge. Every
 * request gets an app of its own, so no case depends on an earlier one.
 */
#include "platform/http/middleware/basicauth.hpp"

#include <gtest/gtest.h>

#include "platform/http/app.hpp"
#include "platform/http/testing.hpp"

namespace folionet::platform::http::middleware {
namespace {

Response Call(const BasicAuthConfig& config, std::string_view authorization) {
  App app(Config{});
  app.Get("/metrics",
          {NewBasicAuth(config), Answer([](Ctx& c) { return c.SendString("secret"); })});
  Request req;
  req.method = "GET";
  req.target = "/metrics";
  // An empty argument sends no header at all, rather than a header with an empty value.
  if (!authorization.empty()) req.headers.set("Authorization", authorization);
  return HandleNow(app, std::move(req));
}

TEST(BasicAuth, LetsOnlyTheConfiguredAccountThrough) {
  // The password has a colon of its own, since only the first one separates: "admin:s3cr:et" gives
  // user "admin" and password "s3cr:et".
  const BasicAuthConfig account{"admin", "s3cr:et"};
  const struct {
    const char* name;
    std::string header;
    bool passes;
  } cases[] = {
      {"right account", "Basic YWRtaW46czNjcjpldA==", true},  // admin:s3cr:et
      {"scheme in any case", "bAsIc YWRtaW46czNjcjpldA==", true},
      {"no header", "", false},
      {"wrong password", "Basic YWRtaW46czNjcg==", false},              // admin:s3cr
      {"password with a suffix", "Basic YWRtaW46czNjcjpldHg=", false},  // admin:s3cr:etx
      {"wrong user", "Basic YWRtaW5YOnMzY3I6ZXQ=", false},              // adminX:s3cr:et
      {"no colon", "Basic YWRtaW4=", false},                            // admin
      {"not base64", "Basic YWRtaW46czNjcjpldA=!", false},
      {"unpadded", "Basic YWRtaW46czNjcjpldA", false},
      {"other scheme", "Bearer YWRtaW46czNjcjpldA==", false},
      {"scheme without blank", "BasicYWRtaW46czNjcjpldA==", false},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    const Response res = Call(account, tc.header);
    if (tc.passes) {
      EXPECT_EQ(res.status, 200);
      EXPECT_EQ(res.Body(), "secret");
    } else {
      EXPECT_EQ(res.status, 401);
      EXPECT_EQ(res.Body(), "Unauthorized");
      EXPECT_EQ(res.headers["WWW-Authenticate"], "basic realm=Restricted");
    }
  }
}

TEST(BasicAuth, AnEmptyConfiguredUserOrPasswordLetsNobodyIn) {
  const struct {
    BasicAuthConfig config;
    const char* header;
  } cases[] = {
      {{"", ""}, "Basic Og=="},           // ":"
      {{"admin", ""}, "Basic YWRtaW46"},  // "admin:"
      {{"", "pw"}, "Basic OnB3"},         // ":pw"
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.header);
    // "Og==" decodes to ":", whose two empty halves hash just like the empty settings, so the
    // digests match and only the account's open flag brings the 401.
    EXPECT_EQ(Call(tc.config, tc.header).status, 401);
  }
}

TEST(BasicAuth, ChallengeNamesATokenRealmBareAndAnyOtherAsAQuotedString) {
  const struct {
    const char* realm;
    const char* challenge;
  } cases[] = {
      {"Restricted", "basic realm=Restricted"},
      {"ops-team.v2", "basic realm=ops-team.v2"},
      {"Ops team", R"(basic realm="Ops team")"},
      {R"(say "hi" \o/)", R"(basic realm="say \"hi\" \\o/")"},
      {"", R"(basic realm="")"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.realm);
    // The missing header brings the 401 that carries the challenge. An empty realm is still
    // quoted, because a token needs at least one character.
    EXPECT_EQ(Call({"a", "b", tc.realm}, "").headers["WWW-Authenticate"], tc.challenge);
  }
}

}  // namespace
}  // namespace folionet::platform::http::middleware
