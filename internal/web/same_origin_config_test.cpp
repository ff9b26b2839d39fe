// The cross-origin check as the admin group wires it: the request's own origin, the refusal
// page, and signing out.

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "internal/service/i18n/i18n.hpp"
#include "internal/web/test_provider.hpp"
#include "internal/web/web.hpp"
#include "platform/http/testing.hpp"
#include "platform/jwt/jwt.hpp"

namespace folionet::internal::web {
namespace {

namespace http = platform::http;
using Headers = std::vector<std::pair<std::string, std::string>>;
using service::i18n::T;

TEST(RequestOrigin, HttpsOnlyForTheSitesOwnHttpsAuthority) {
  const struct {
    const char* site;
    const char* host;
    const char* want;
  } cases[] = {
      {"https://blog.example.com", "blog.example.com", "https://blog.example.com"},
      {"https://blog.example.com", "Blog.Example.COM", "https://Blog.Example.COM"},
      {"https://blog.example.com/blog", "blog.example.com", "https://blog.example.com"},
      {"https://blog.example.com:8443", "blog.example.com:8443", "https://blog.example.com:8443"},
      {"https://blog.example.com:8443", "blog.example.com", "http://blog.example.com"},
      {"https://blog.example.com", "blog.example.com:8080", "http://blog.example.com:8080"},
      {"https://blog.example.com", "127.0.0.1:8080", "http://127.0.0.1:8080"},
      {"https://blog.example.com", "", "http://"},
      {"http://blog.example.com", "blog.example.com", "http://blog.example.com"},
      {"http://localhost:8080", "127.0.0.1:8080", "http://127.0.0.1:8080"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.site) + " reached as " + c.host);
    EXPECT_EQ(RequestOrigin(c.site, c.host), c.want);
  }
}

// The admin route table on the site's templates, with fakes behind it: nothing a refused
// request could reach would succeed anyway, so the answers show where it stopped.
class AdminCrossOrigin : public ::testing::Test {
 protected:
  // The settings have to be complete before the Provider takes them, and the provider has to exist
  // before the app, whose configuration and handlers are built from it.
  void SetUp() override {
    testing::InitLanguages();
    auto values = testing::WithTemplates(testing::SiteTemplates());
    values.siteURL = "https://blog.example.com";
    values.jwtSecretKey = "a key for this test only";
    values.jwtCookie = "jwt";
    provider = std::make_unique<testing::Provider>(std::move(values));
    app = std::make_unique<http::App>(getConfig(*provider));
    initAdminHandlers(*app, *provider);
    // A fatal failure here makes gtest skip the test body, so no request runs against a broken
    // route table.
    ASSERT_TRUE(app->Check());
    // The exp claim of a token counts whole seconds since the epoch; this one lies an hour ahead,
    // so the token cannot expire during a test.
    const auto exp =
        std::chrono::duration_cast<std::chrono::seconds>(
            std::chrono::system_clock::now().time_since_epoch() + std::chrono::hours(1))
            .count();
    // The cookie name and the key must match jwtCookie and jwtSecretKey above, or the guard would
    // turn the request away before the page.
    cookie = "jwt=" + *platform::jwt::SignHS256({{"name", "admin"}, {"exp", exp}},
                                                "a key for this test only");
  }
  void TearDown() override { service::i18n::ResetForTesting(); }

  // Sends one signed-in request straight to the app. The caller's headers go in last, after the
  // Host and Cookie that the requests here share.
  http::Response Call(const std::string& method, const std::string& path, Headers headers) const {
    http::Request req;
    req.method = method;
    req.target = path;
    req.headers.set("Host", "blog.example.com");
    req.headers.set("Cookie", cookie);
    for (const auto& [name, value] : headers) req.headers.set(name, value);
    return http::HandleNow(*app, std::move(req));
  }

  // Declared before the app, so it is destroyed after it.
  std::unique_ptr<testing::Provider> provider;
  std::unique_ptr<http::App> app;
  std::string cookie;
};

// Same-site is refused like cross-site. The http Origin differs from the site's only in its
// scheme, and "null" equals no origin. The texts are Russian because the path names no other
// language.
TEST_F(AdminCrossOrigin, ARefusalIsThe403PageWithALinkToTheAdminAndNoCookie) {
  for (const auto& [name, value] : Headers{{"Sec-Fetch-Site", "cross-site"},
                                           {"Sec-Fetch-Site", "same-site"},
                                           {"Origin", "http://blog.example.com"},
                                           {"Origin", "null"}}) {
    SCOPED_TRACE(name + ": " + value);
    const http::Response res = Call("POST", "/admin/tag/add", {{name, value}});
    EXPECT_EQ(res.status, 403);
    EXPECT_EQ(res.Header("Content-Type"), "text/html; charset=utf-8");
    EXPECT_EQ(res.Header("Set-Cookie"), "");
    const std::string body(res.Body());
    EXPECT_NE(body.find(">" + T("ru", "cross_origin_err_title") + "</h1>"), std::string::npos)
        << body;
    EXPECT_NE(body.find(T("ru", "cross_origin_err_desc")), std::string::npos);
    EXPECT_NE(body.find(R"(href="/admin">)" + T("ru", "cross_origin_err_link") + "</a>"),
              std::string::npos);
  }
  // Before the guard: a visitor without a cookie gets the same page, the login form too.
  const http::Response login = [&] {
    // Built by hand because Call adds the signed cookie to each request.
    http::Request req;
    req.method = "POST";
    req.target = "/admin/login";
    req.headers.set("Host", "blog.example.com");
    req.headers.set("Sec-Fetch-Site", "cross-site");
    return http::HandleNow(*app, std::move(req));
  }();
  EXPECT_EQ(login.status, 403);
  EXPECT_EQ(login.Header("X-RateLimit-Limit"), "");  // the limiter never saw it
}

// The empty header list stands for a client that sends neither Sec-Fetch-Site nor Origin, such as
// a script; it is let through. A 422 instead of 403 shows that the page was reached.
TEST_F(AdminCrossOrigin, TheOwnOriginAndScriptsGoOnToThePage) {
  for (const Headers& headers :
       {Headers{}, Headers{{"Sec-Fetch-Site", "same-origin"}}, Headers{{"Sec-Fetch-Site", "none"}},
        Headers{{"Origin", "https://blog.example.com"}}}) {
    // The page runs, and refuses the missing form (422).
    EXPECT_EQ(Call("POST", "/admin/tag/add", headers).status, 422);
  }
}

// Signing out works by GET and HEAD too, so here those methods are checked like POST. The second
// path spelling shows that neither letter case nor a trailing slash gets round the refusal.
TEST_F(AdminCrossOrigin, SigningOutFromAnotherOriginSignsNobodyOut) {
  for (const char* method : {"GET", "HEAD", "POST"}) {
    for (const char* path : {"/admin/logout", "/ADMIN/Logout/"}) {
      for (const Headers& headers :
           {Headers{{"Sec-Fetch-Site", "cross-site"}}, Headers{{"Sec-Fetch-Site", "same-site"}},
            Headers{{"Origin", "https://evil.example.com"}}}) {
        // Reading headers[0] relies on each refused list holding one header. The loop below has an
        // empty list and so leaves the headers out of its trace.
        SCOPED_TRACE(std::string(method) + " " + path + " " + headers[0].first);
        const http::Response res = Call(method, path, headers);
        EXPECT_EQ(res.status, 403);
        EXPECT_EQ(res.Header("Set-Cookie"), "");
      }
    }
    for (const Headers& headers : {Headers{}, Headers{{"Sec-Fetch-Site", "same-origin"}},
                                   Headers{{"Sec-Fetch-Site", "none"}}}) {
      SCOPED_TRACE(std::string(method) + " own");
      const http::Response res = Call(method, "/admin/logout", headers);
      EXPECT_EQ(res.status, 302);
      EXPECT_EQ(res.Header("Location"), "/admin/login");
      // An empty value after "jwt=" is what removes the token from the browser.
      EXPECT_TRUE(res.Header("Set-Cookie").starts_with("jwt=;"));
    }
  }
  // Other pages are read from anywhere.
  EXPECT_EQ(Call("GET", "/admin/login", {{"Sec-Fetch-Site", "cross-site"}}).status, 200);
}

}  // namespace
}  // namespace folionet::internal::web
