// The application's own route table (Init) over a provider that holds nothing: every answer
// under "/admin", whoever gives it, carries the headers that keep it out of caches, frames and
// other sites' Referer; the public site's answers carry none of them.

#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "internal/web/test_provider.hpp"
#include "internal/web/web.hpp"
#include "platform/http/testing.hpp"
#include "platform/jwt/jwt.hpp"
#include "shared/logger/logger.hpp"

namespace folionet::internal::web {
namespace {

namespace http = platform::http;

// Both halves of the test use this list: a header added here is required of admin answers and
// refused to public ones.
const std::pair<const char*, const char*> kAdminHeaders[] = {
    {"Cache-Control", "no-store"},
    {"X-Frame-Options", "DENY"},
    {"Content-Security-Policy", "frame-ancestors 'none'"},
    {"Referrer-Policy", "same-origin"},
};

// The key and the cookie name must match those the fixture signs and sends its token with, or the
// signed-in requests are redirected to the login page.
service::config::Service::Values Settings() {
  auto v = testing::WithTemplates(testing::SiteTemplates());
  v.appStaticPath = FOLIONET_SOURCE_DIR "/static";
  v.jwtSecretKey = "admin-headers-test-key";
  v.jwtCookie = "jwt";
  v.jwtLifeTime = std::chrono::hours(1);
  v.loginRateLimiterMaxRequests = 2;
  v.loginRateLimiterExpiration = std::chrono::minutes(1);
  return v;
}

// Builds the whole application anew for a test and hands it requests directly, with no network in
// between.
class AdminHeaders : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::InitLanguages();
    shared::logger::ResetForTesting();
    auto built = Init(provider);
    // A fatal failure in SetUp keeps the test body from running, so `app` is not used while null.
    ASSERT_TRUE(built) << built.error().Text();
    app = std::move(*built);
    // The expiry is in seconds since the epoch; an hour ahead keeps the token valid throughout the
    // test.
    const auto exp = std::chrono::duration_cast<std::chrono::seconds>(
        (std::chrono::system_clock::now() + std::chrono::hours(1)).time_since_epoch());
    auto token = platform::jwt::SignHS256({{"name", "admin"}, {"exp", exp.count()}},
                                          "admin-headers-test-key");
    ASSERT_TRUE(token);
    cookie = "jwt=" + *token;
  }
  void TearDown() override {
    shared::logger::ResetForTesting();
    service::i18n::ResetForTesting();
  }

  // An empty `cookieHeader` sends no Cookie header at all. `from` is the client address the login
  // limiter counts by.
  http::Response Call(const std::string& method, const std::string& target,
                      const std::string& cookieHeader, const std::string& from = "192.0.2.1") {
    http::Request req;
    req.method = method;
    req.target = target;
    req.remoteAddress = from;
    if (!cookieHeader.empty()) req.headers.set("Cookie", cookieHeader);
    if (method == "POST") {
      req.headers.set("Content-Type", "application/x-www-form-urlencoded");
      req.body = "username=admin&password=secret";
    }
    return http::HandleNow(*app, std::move(req));
  }

  // Declared before `app` so that it is destroyed after it: the application's handlers keep
  // references into the provider.
  const testing::Provider provider{Settings()};
  std::unique_ptr<http::App> app;
  std::string cookie;
};

TEST_F(AdminHeaders, EveryAdminAnswerCarriesThemAndNoPublicOneDoes) {
  // The limiter's budget is 2 for this address; the third request is refused.
  for (int i = 0; i < 2; ++i) (void)Call("GET", "/admin/login", "", "192.0.2.9");

  // The signed-in rows get past the guard. The failing login has an address of its own, so its
  // budget is unused. The error handler clears the response before it renders, so the 404 and 500
  // rows show that the headers are still on the error page.
  const struct {
    const char* name;
    std::string method;
    std::string target;
    bool signedIn;
    int status;
    std::string from = "192.0.2.1";
  } admin[] = {
      {"the login page", "GET", "/admin/login", false, 200},
      {"the guard's redirect", "GET", "/admin", false, 302},
      {"the guard's redirect of a POST", "POST", "/admin/tag/add", false, 302},
      {"no such admin page", "GET", "/admin/no-such-page", true, 404},
      {"an admin page that fails", "GET", "/admin", true, 500},
      {"a login that fails", "POST", "/admin/login", false, 500, "192.0.2.2"},
      {"the limiter's refusal", "GET", "/admin/login", false, 429, "192.0.2.9"},
  };
  for (const auto& tc : admin) {
    SCOPED_TRACE(tc.name);
    const http::Response res = Call(tc.method, tc.target, tc.signedIn ? cookie : "", tc.from);
    // The status shows that the intended part of the application gave the answer.
    EXPECT_EQ(res.status, tc.status);
    for (const auto& [name, value] : kAdminHeaders) EXPECT_EQ(res.Header(name), value) << name;
  }

  const struct {
    const char* name;
    std::string target;
    int status;
  } publicPages[] = {
      {"robots.txt", "/robots.txt", 200},
      {"a page that fails", "/", 500},
      {"no such page", "/no-such-page", 404},
      {"a static file", "/favicon.ico", 200},
  };
  for (const auto& tc : publicPages) {
    SCOPED_TRACE(tc.name);
    // Sent with the sign-in cookie: being signed in must not bring the admin headers to public
    // pages.
    const http::Response res = Call("GET", tc.target, cookie);
    EXPECT_EQ(res.status, tc.status);
    for (const auto& [name, value] : kAdminHeaders) {
      EXPECT_NE(res.Header(name), value) << name;
      // A public answer may have a Cache-Control of its own, just not "no-store"; the other
      // headers must be absent, which reads as an empty text.
      if (std::string_view(name) != "Cache-Control") {
        EXPECT_EQ(res.Header(name), "") << name;
      }
    }
  }
}

}  // namespace
}  // namespace folionet::internal::web
