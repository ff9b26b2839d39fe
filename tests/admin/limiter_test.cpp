// The login and change-password limiters of the server binary over real HTTP: what counts,
// under which client address (TRUSTED_PROXIES and X-Forwarded-For), and what the access log
// says that address is.

#include <chrono>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/jwt/jwt.hpp"
#include "tests/http_client/http_client.hpp"
#include "tests/support/fixtures.hpp"
#include "tests/support/site_server.hpp"
#include "tests/support/test_db.hpp"

namespace folionet::tests {
namespace {

using support::ScratchDB;
using support::SiteServer;
using ::testing::HasSubstr;

constexpr const char* kKey = support::kSigningKey;

std::unique_ptr<ScratchDB> MakeDB() {
  // Two accounts, both with the password "first secret 1".
  auto db = support::DemoDB(support::kAdmin + support::AccountSQL("editor", support::kAdminHash));
  if (!db) throw std::runtime_error(db.error().Text());
  return std::move(*db);
}

std::unique_ptr<SiteServer> StartServer(const ScratchDB& db, const std::string& maxRequests,
                                        const std::string& trustedProxies) {
  SiteServer::Options options;
  options.env = support::SignInEnv({{"LOGIN_RATE_LIMITER_MAX_REQUESTS", maxRequests},
                                    {"LOGIN_RATE_LIMITER_EXPIRATION", "1h"},
                                    {"TRUSTED_PROXIES", trustedProxies},
                                    {"ACCESS_LOG", "stdout"}});
  auto server = SiteServer::Start(db, options);
  if (!server) throw std::runtime_error(server.error().Text());
  return std::move(*server);
}

// A request to the login page from 127.0.0.1 unless it says otherwise.
struct Request : HttpRequest {
  Request() {
    path = "/admin/login";
    from = "127.0.0.1";
  }
};

HttpResponse Call(const SiteServer& server, const HttpRequest& r) {
  auto res = Send(server.port, r);
  if (!res) throw std::runtime_error(res.error().Text());
  return *res;
}

constexpr const char* kWrongLogin = "username=admin&password=guess";

// Waits for the access log's record of a request to `target` from `client`.
void AwaitAccess(const SiteServer& server, const std::string& client, const std::string& target) {
  const std::string want = fmt::format(R"("client":"{}","method":)", client);
  const auto seen = server.process.WaitForText(
      [&](const std::string& out) {
        for (std::size_t at = out.find(want); at != std::string::npos;
             at = out.find(want, at + 1)) {
          const std::size_t end = out.find('\n', at);
          if (out.substr(at, end - at).find(R"("target":")" + target + "\"") != std::string::npos) {
            return true;
          }
        }
        return false;
      },
      std::chrono::seconds(10));
  EXPECT_TRUE(seen.has_value()) << "no access record of " << target << " from " << client << " in "
                                << server.process.Stdout();
}

TEST(AdminLimiter, AnotherSitesRequestsAreNotCountedAndWithoutProxiesTheHeaderChangesNothing) {
  const auto db = MakeDB();
  const auto server = StartServer(*db, "3", "");

  // From 127.0.0.2: a page elsewhere embedding the login page, then the owner.
  Request plain;
  plain.from = "127.0.0.2";
  const auto fromSite = [&](const std::string& site, const std::string& method = "GET") {
    Request r = plain;
    r.method = method;
    r.headers = {"Sec-Fetch-Site: " + site, "Sec-Fetch-Mode: no-cors", "Sec-Fetch-Dest: image"};
    return Call(*server, r);
  };
  for (int i = 0; i < 10; ++i) {
    for (const std::string site : {"cross-site", "same-site"}) {
      for (const std::string method : {"GET", "HEAD"}) {
        SCOPED_TRACE(site + " " + method);
        const HttpResponse res = fromSite(site, method);
        EXPECT_EQ(res.status, 200);
        EXPECT_EQ(res.Header("x-ratelimit-limit"), "3");
        EXPECT_EQ(res.Header("x-ratelimit-remaining"), "3");
        EXPECT_EQ(res.Header("x-ratelimit-reset"), "0");  // no window was opened
      }
    }
  }
  // The site's own pages and clients that say nothing count, GET or POST alike.
  Request sameOrigin = plain;
  sameOrigin.headers = {"Sec-Fetch-Site: same-origin"};
  EXPECT_EQ(Call(*server, sameOrigin).Header("x-ratelimit-remaining"), "2");
  Request post = plain;
  post.method = "POST";
  post.body = kWrongLogin;
  const HttpResponse wrong = Call(*server, post);
  EXPECT_EQ(wrong.status, 200);
  EXPECT_EQ(wrong.Header("x-ratelimit-remaining"), "1");
  const HttpResponse counted = fromSite("cross-site");
  EXPECT_EQ(counted.Header("x-ratelimit-remaining"), "1");  // the count as it stands
  EXPECT_GT(std::stoi(counted.Header("x-ratelimit-reset")), 3500);
  EXPECT_EQ(Call(*server, plain).Header("x-ratelimit-remaining"), "0");
  for (const Request* over : {&plain, &post}) {
    SCOPED_TRACE(over->method);
    const HttpResponse refused = Call(*server, *over);
    EXPECT_EQ(refused.status, 429);
    EXPECT_EQ(refused.body, "Too Many Requests");
    EXPECT_FALSE(refused.Header("retry-after").empty());
  }
  // Another site's embed is neither counted nor refused, even now.
  const HttpResponse still = fromSite("same-site");
  EXPECT_EQ(still.status, 200);
  EXPECT_EQ(still.Header("x-ratelimit-remaining"), "0");

  // From 127.0.0.1, with no proxy trusted: each request names another client, and all count
  // under the connection's address.
  for (int i = 1; i <= 4; ++i) {
    SCOPED_TRACE(i);
    Request r;
    r.headers = {fmt::format("X-Forwarded-For: 198.51.100.{}", i)};
    const HttpResponse res = Call(*server, r);
    EXPECT_EQ(res.status, i <= 3 ? 200 : 429);
    if (i <= 3) {
      EXPECT_EQ(res.Header("x-ratelimit-remaining"), std::to_string(3 - i));
    }
  }
  AwaitAccess(*server, "127.0.0.2", "/admin/login");
  AwaitAccess(*server, "127.0.0.1", "/admin/login");
  EXPECT_THAT(server->process.Stdout(), ::testing::Not(HasSubstr("198.51.100.")));
}

TEST(AdminLimiter, BehindATrustedProxyForwardedClientsAreLimitedApart) {
  const auto db = MakeDB();
  const auto server = StartServer(*db, "2", "127.0.0.1");
  int sent = 0;
  const auto via = [&](const std::string& forwardedFor, const std::string& from = "127.0.0.1") {
    Request r;
    r.from = from;
    r.path = fmt::format("/admin/login?{}", ++sent);  // tells the access records apart
    r.headers = {"X-Forwarded-For: " + forwardedFor};
    return Call(*server, r);
  };

  EXPECT_EQ(via("198.51.100.1").Header("x-ratelimit-remaining"), "1");
  EXPECT_EQ(via("198.51.100.1").Header("x-ratelimit-remaining"), "0");
  EXPECT_EQ(via("198.51.100.1").status, 429);
  // Another client behind the same proxy has a window of its own.
  EXPECT_EQ(via("198.51.100.2").Header("x-ratelimit-remaining"), "1");
  // A left-most hop the client wrote itself changes nothing: the proxy's hop names it.
  EXPECT_EQ(via("6.6.6.6, 198.51.100.1").status, 429);
  EXPECT_EQ(via("6.6.6.6, 198.51.100.2").Header("x-ratelimit-remaining"), "0");
  // A header that is no list of addresses counts as the proxy itself.
  EXPECT_EQ(via("unknown").Header("x-ratelimit-remaining"), "1");
  // A peer that is no trusted proxy is its own client, whatever it says.
  EXPECT_EQ(via("198.51.100.1", "127.0.0.2").Header("x-ratelimit-remaining"), "1");

  AwaitAccess(*server, "198.51.100.1", "/admin/login?5");
  AwaitAccess(*server, "198.51.100.2", "/admin/login?6");
  AwaitAccess(*server, "127.0.0.1", "/admin/login?7");
  AwaitAccess(*server, "127.0.0.2", "/admin/login?8");
  EXPECT_THAT(server->process.Stdout(), ::testing::Not(HasSubstr(R"("client":"6.6.6.6")")));
}

std::string Token(const std::string& name, int lifetimeSeconds = 3600) {
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  auto token = platform::jwt::SignHS256({{"name", name}, {"exp", now + lifetimeSeconds}}, kKey);
  if (!token) throw std::runtime_error(token.error().Text());
  return "jwt=" + *token;
}

TEST(AdminLimiter, PasswordChangesArePostsLimitedPerSignedInUser) {
  const auto db = MakeDB();
  const auto server = StartServer(*db, "2", "");
  const auto change = [&](const std::string& cookie, const std::string& oldPassword,
                          const std::string& from = "127.0.0.1") {
    Request r;
    r.method = "POST";
    r.path = "/admin/user/change-password";
    r.headers = {"Cookie: " + cookie};
    r.body = "old_password=" + oldPassword + "&new_password=second+secret+2";
    r.from = from;
    return Call(*server, r);
  };
  const auto hashOf = [&](const std::string& user) {
    return db->QueryValue("SELECT password FROM user WHERE username = '" + user + "'").value();
  };
  const auto hashBefore = hashOf("admin");

  const std::string admin = Token("admin");
  for (int i = 1; i <= 2; ++i) {
    SCOPED_TRACE(i);
    const HttpResponse res = change(admin, "guess");
    EXPECT_EQ(res.status, 200);
    EXPECT_THAT(res.body, HasSubstr("Неверный пароль"));
    EXPECT_EQ(res.Header("x-ratelimit-remaining"), std::to_string(2 - i));
  }
  // Past the maximum, the page does not run: not even the right password changes anything,
  // from another address or with another token of the same user.
  const std::vector<HttpResponse> refused = {change(admin, "first+secret+1"),
                                             change(Token("admin", 1800), "guess", "127.0.0.2")};
  for (const HttpResponse& res : refused) {
    EXPECT_EQ(res.status, 429);
    EXPECT_EQ(res.body, "Too Many Requests");
    EXPECT_GT(std::stoi(res.Header("retry-after")), 3500);
  }
  EXPECT_EQ(hashOf("admin"), hashBefore);

  // Only POSTs count: the page itself still opens.
  Request page;
  page.path = "/admin/user/change-password";
  page.headers = {"Cookie: " + admin};
  const HttpResponse opened = Call(*server, page);
  EXPECT_EQ(opened.status, 200);
  EXPECT_EQ(opened.Header("x-ratelimit-remaining"), "0");
  // Another user, from the same address, has a count of its own.
  EXPECT_EQ(change(Token("editor"), "first+secret+1").status, 302);
  EXPECT_NE(hashOf("editor"), hashBefore);
  // And the sign-in limiter is not the same: the owner can still sign in.
  Request login;
  login.method = "POST";
  login.body = "username=admin&password=first+secret+1";
  EXPECT_EQ(Call(*server, login).status, 302);
}

}  // namespace
}  // namespace folionet::tests
