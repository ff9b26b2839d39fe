// Signing in, changing the password and signing out on the server binary, over real HTTP, on
// a real database: the cookie, the pages' answers and log records, and the login limiter.

#include <chrono>
#include <cstdint>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/http/cookie.hpp"
#include "platform/jwt/jwt.hpp"
#include "tests/http_client/http_client.hpp"
#include "tests/support/fixtures.hpp"
#include "tests/support/log_records.hpp"
#include "tests/support/site_server.hpp"
#include "tests/support/test_db.hpp"

namespace folionet::tests {
namespace {

using support::ScratchDB;
using support::SiteServer;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char* kLoginError = "Неверное имя пользователя или пароль";

std::unique_ptr<ScratchDB> MakeDB() {
  auto db = support::DemoDB(support::kAdmin);
  if (!db) throw std::runtime_error(db.error().Text());
  return std::move(*db);
}

constexpr const char* kKey = support::kSigningKey;

std::unique_ptr<SiteServer> StartServer(const ScratchDB& db, const std::string& maxRequests,
                                        const std::string& siteURL = {}) {
  SiteServer::Options options;
  options.env = support::SignInEnv({{"LOGIN_RATE_LIMITER_MAX_REQUESTS", maxRequests},
                                    {"LOGIN_RATE_LIMITER_EXPIRATION", "1h"},
                                    {"SITE_URL", siteURL}});
  auto server = SiteServer::Start(db, options);
  if (!server) throw std::runtime_error(server.error().Text());
  return std::move(*server);
}

// One request on a fresh connection; a body goes as a urlencoded form.
HttpResponse Call(const SiteServer& server, const std::string& method, const std::string& path,
                  const std::string& body = {}, const std::string& cookie = {}) {
  HttpRequest r;
  r.method = method;
  r.path = path;
  r.body = body;
  if (!cookie.empty()) r.headers.push_back("Cookie: " + cookie);
  auto res = Send(server.port, r);
  if (!res) throw std::runtime_error(res.error().Text());
  return *res;
}

// The messages of the records at `level` the server has written so far.
std::vector<std::string> Records(const SiteServer& server, const std::string& level) {
  return support::Messages(support::LogRecords(server.process.Stdout()), level);
}

// Waits for a record holding `text`.
void AwaitRecord(const SiteServer& server, const std::string& text) {
  // The answer to a request can arrive before its record shows up in the captured output, so the
  // output is polled for up to ten seconds. A timeout fails the test, but the ASSERT leaves only
  // this helper and the caller runs on.
  const auto seen = server.process.WaitForText(
      [&](const std::string& out) { return out.find(text) != std::string::npos; },
      std::chrono::seconds(10));
  ASSERT_TRUE(seen.has_value()) << "no record " << text << " in " << server.process.Stdout();
}

// `password` must be form-encoded by the caller, with "+" for each space.
std::string Login(const std::string& password) { return "username=admin&password=" + password; }

// "jwt=<token>" from a sign-in answer's Set-Cookie.
std::string CookieOf(const HttpResponse& res) {
  const std::string set = res.Header("set-cookie");
  // Keeps what stands before the first ";", which drops expires, path and the other attributes and
  // leaves a value fit for a Cookie header.
  return set.substr(0, set.find(';'));
}

TEST(AdminAccount, SignInChangeThePasswordAndSignOut) {
  const auto db = MakeDB();
  const auto server = StartServer(*db, "100");

  const HttpResponse form = Call(*server, "GET", "/admin/login");
  EXPECT_EQ(form.status, 200);
  EXPECT_THAT(form.body, HasSubstr(R"(name="username")"));
  EXPECT_THAT(form.body, Not(HasSubstr(kLoginError)));
  EXPECT_EQ(form.Header("x-ratelimit-limit"), "100");

  // A wrong password and an unknown user get the same page and leave no record.
  const HttpResponse wrong = Call(*server, "POST", "/admin/login", Login("guess"));
  const HttpResponse unknown =
      Call(*server, "POST", "/admin/login", "username=nobody&password=first+secret+1");
  for (const HttpResponse* res : {&wrong, &unknown}) {
    EXPECT_EQ(res->status, 200);
    EXPECT_THAT(res->body, HasSubstr(kLoginError));
    EXPECT_FALSE(res->Has("set-cookie"));
  }
  const std::regex username(R"(value="[^"]*")");
  EXPECT_EQ(std::regex_replace(wrong.body, username, ""),
            std::regex_replace(unknown.body, username, ""));
  const HttpResponse empty = Call(*server, "POST", "/admin/login", "username=&password=");
  EXPECT_EQ(empty.status, 200);
  EXPECT_THAT(empty.body, HasSubstr(kLoginError));
  AwaitRecord(*server, "login page: validation");
  std::vector<std::string> loginRecords;
  for (const char* level : {"INFO", "WARN", "ERROR"}) {
    for (const std::string& m : Records(*server, level)) {
      if (m.find("login page") != std::string::npos) loginRecords.push_back(m);
    }
  }
  EXPECT_THAT(loginRecords, ::testing::ElementsAre("login page: validation: Password: cannot be "
                                                   "blank; Username: cannot be blank."));

  const auto before = std::chrono::system_clock::now();
  const HttpResponse in = Call(*server, "POST", "/admin/login", Login("first+secret+1"));
  ASSERT_EQ(in.status, 302);
  EXPECT_EQ(in.Header("location"), "/admin");
  const std::string set = in.Header("set-cookie");
  EXPECT_THAT(set, ::testing::MatchesRegex(
                       "jwt=[A-Za-z0-9_-]+\\.[A-Za-z0-9_-]+\\.[A-Za-z0-9_-]+; expires=[^;]+ GMT; "
                       "path=/; HttpOnly; SameSite=Lax"));
  const auto expires = platform::http::ParseHttpDate(set.substr(set.find("expires=") + 8, 29));
  ASSERT_TRUE(expires.has_value());
  EXPECT_NEAR(std::chrono::duration<double>(*expires - before).count(), 7200, 3);
  const std::string cookie = CookieOf(in);

  // The change-password page and its refusals.
  const HttpResponse page = Call(*server, "GET", "/admin/user/change-password", {}, cookie);
  EXPECT_EQ(page.status, 200);
  EXPECT_THAT(page.body, HasSubstr(R"(name="old_password")"));
  std::string cyrillic;
  for (int i = 0; i < 100; ++i) cyrillic += "%D0%B6";
  const struct {
    const char* name;
    std::string body;
    const char* message;
  } refusals[] = {
      {"wrong old password", "old_password=guess&new_password=second", "Неверный пароль"},
      {"empty new password", "old_password=first+secret+1&new_password=", "Заполните данное поле"},
      {"256 characters", "old_password=first+secret+1&new_password=" + std::string(256, 'x'),
       "Длина не должна превышать 255 символов"},
      {"200 bytes", "old_password=first+secret+1&new_password=" + cyrillic,
       "Пароль не должен занимать больше 72 байт"},
  };
  for (const auto& r : refusals) {
    SCOPED_TRACE(r.name);
    const HttpResponse res = Call(*server, "POST", "/admin/user/change-password", r.body, cookie);
    EXPECT_EQ(res.status, 200);
    EXPECT_THAT(res.body, HasSubstr(r.message));
  }
  const HttpResponse changed =
      Call(*server, "POST", "/admin/user/change-password",
           "old_password=first+secret+1&new_password=second+secret+2", cookie);
  EXPECT_EQ(changed.status, 302);
  EXPECT_EQ(changed.Header("location"), "/admin");
  // The browser stays signed in with a new cookie, made as at login.
  EXPECT_THAT(changed.Header("set-cookie"),
              ::testing::MatchesRegex(
                  "jwt=[A-Za-z0-9_-]+\\.[A-Za-z0-9_-]+\\.[A-Za-z0-9_-]+; expires=[^;]+ GMT; "
                  "path=/; HttpOnly; SameSite=Lax"));
  const std::string renewed = CookieOf(changed);

  const HttpResponse out = Call(*server, "GET", "/admin/logout", {}, renewed);
  EXPECT_EQ(out.status, 302);
  EXPECT_EQ(out.Header("location"), "/admin/login");
  const std::string cleared = out.Header("set-cookie");
  EXPECT_THAT(cleared, ::testing::MatchesRegex("jwt=; expires=[^;]+ GMT; path=/; HttpOnly; "
                                               "SameSite=Lax"));
  const auto past = platform::http::ParseHttpDate(cleared.substr(cleared.find("expires=") + 8, 29));
  ASSERT_TRUE(past.has_value());
  EXPECT_LT(*past, std::chrono::system_clock::now());

  // The next sign-in takes the new password only.
  EXPECT_THAT(Call(*server, "POST", "/admin/login", Login("first+secret+1")).body,
              HasSubstr(kLoginError));
  EXPECT_EQ(Call(*server, "POST", "/admin/login", Login("second+secret+2")).status, 302);
}

// A sign-in refused by the access guard or the session check after it: the login page, an
// empty body.
void ExpectSentToLogin(const HttpResponse& res) {
  EXPECT_EQ(res.status, 302);
  EXPECT_EQ(res.Header("location"), "/admin/login");
  EXPECT_EQ(res.body, "");
  EXPECT_FALSE(res.Has("set-cookie"));
}

std::int64_t SecondsFromNow(std::int64_t s) {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
             .count() +
         s;
}

// "jwt=" and a token signed with the server's key, as another tool holding it would make one.
std::string Minted(const nlohmann::json& claims) {
  auto token = platform::jwt::SignHS256(claims, kKey);
  if (!token) throw std::runtime_error(token.error().Text());
  return "jwt=" + *token;
}

TEST(AdminAccount, SignOutAndPasswordChangesEndSessionsInEveryBrowser) {
  const auto db = MakeDB();
  // A second account with the same password.
  ASSERT_TRUE(
      db->Exec("INSERT INTO user (username, password) SELECT 'editor', password FROM user "
               "WHERE username = 'admin'"));
  const auto server = StartServer(*db, "100");
  const auto signIn = [&](const std::string& form) {
    const HttpResponse in = Call(*server, "POST", "/admin/login", form);
    EXPECT_EQ(in.status, 302);
    return CookieOf(in);
  };
  const auto admin = [&](const std::string& cookie) {
    return Call(*server, "GET", "/admin", {}, cookie);
  };

  const std::string logBefore = server->process.Stdout();

  // Browsers signed in as admin; the first changes the password. A token names the user and a
  // whole second, so a second sign-in in the same second gets the same one: the browser that
  // signed in a second earlier holds the token the server then made, one second shorter.
  const std::string first = signIn(Login("first+secret+1"));
  const std::string second = signIn(Login("first+secret+1"));
  const auto verified =
      platform::jwt::VerifyHS256(first.substr(4), kKey, std::chrono::system_clock::now());
  ASSERT_TRUE(verified);
  const std::string earlier =
      Minted({{"name", "admin"}, {"exp", verified->claims.at("exp").get<std::int64_t>() - 1}});
  const std::string editor = signIn("username=editor&password=first+secret+1");
  // Tokens of another tool holding the key: for a user of the table with no change, for a
  // name the table does not have, and ones that never expire.
  const std::string mintedEditor = Minted({{"name", "editor"}, {"exp", SecondsFromNow(3600)}});
  const std::string mintedGhost = Minted({{"name", "ghost"}, {"exp", SecondsFromNow(3600)}});
  const std::string mintedForever = Minted({{"name", "editor"}});
  const std::string mintedAdmin = Minted({{"name", "admin"}, {"exp", SecondsFromNow(3600)}});
  const std::string mintedAdminForever = Minted({{"name", "admin"}});
  for (const std::string* c : {&first, &second, &earlier, &editor, &mintedEditor, &mintedGhost,
                               &mintedForever, &mintedAdmin, &mintedAdminForever}) {
    SCOPED_TRACE(*c);
    EXPECT_EQ(admin(*c).status, 200);
  }

  const HttpResponse changed =
      Call(*server, "POST", "/admin/user/change-password",
           "old_password=first+secret+1&new_password=second+secret+2", first);
  ASSERT_EQ(changed.status, 302);
  // Even when the change comes within the second of the first sign-in, the new token differs.
  const std::string renewed = CookieOf(changed);
  ASSERT_NE(renewed, first);
  EXPECT_EQ(admin(renewed).status, 200);
  EXPECT_EQ(Call(*server, "GET", "/admin/user/change-password", {}, renewed).status, 200);
  // Every earlier token of the user is refused, in every browser, and one without "exp" too
  // (when it was made is unknown).
  for (const std::string* c : {&first, &second, &earlier, &mintedAdmin, &mintedAdminForever}) {
    SCOPED_TRACE(*c);
    ExpectSentToLogin(admin(*c));
  }
  // The others' pass as before.
  for (const std::string* c : {&editor, &mintedEditor, &mintedGhost, &mintedForever}) {
    SCOPED_TRACE(*c);
    EXPECT_EQ(admin(*c).status, 200);
  }

  // Signed out: the token is refused from then on, the logout route included. A sign-in right
  // after, within the same second, gets a token of its own.
  const std::string leaving = signIn(Login("second+secret+2"));
  EXPECT_EQ(admin(leaving).status, 200);
  EXPECT_EQ(Call(*server, "GET", "/admin/logout", {}, leaving).status, 302);
  ExpectSentToLogin(admin(leaving));
  ExpectSentToLogin(Call(*server, "GET", "/admin/logout", {}, leaving));
  ExpectSentToLogin(Call(*server, "POST", "/admin/tag/add", "url=x", leaving));
  const std::string back = signIn(Login("second+secret+2"));
  ASSERT_NE(back, leaving);
  EXPECT_EQ(admin(back).status, 200);
  // None of the refusals were logged.
  EXPECT_EQ(server->process.Stdout(), logBefore);
}

TEST(AdminAccount, OverHTTPSTheCookiesAreSecure) {
  const auto db = MakeDB();
  const auto server = StartServer(*db, "100", "https://blog.test");
  const HttpResponse in = Call(*server, "POST", "/admin/login", Login("first+secret+1"));
  ASSERT_EQ(in.status, 302);
  const HttpResponse changed =
      Call(*server, "POST", "/admin/user/change-password",
           "old_password=first+secret+1&new_password=second+secret+2", CookieOf(in));
  ASSERT_EQ(changed.status, 302);
  const HttpResponse out = Call(*server, "GET", "/admin/logout", {}, CookieOf(changed));
  ASSERT_EQ(out.status, 302);
  const std::string token = "[A-Za-z0-9_-]+\\.[A-Za-z0-9_-]+\\.[A-Za-z0-9_-]+";
  const std::pair<const HttpResponse*, std::string> cookies[] = {
      {&in, token}, {&changed, token}, {&out, ""}};
  for (const auto& [res, value] : cookies) {
    EXPECT_THAT(res->Header("set-cookie"),
                ::testing::MatchesRegex("jwt=" + value +
                                        "; expires=[^;]+ GMT; path=/; HttpOnly; secure; "
                                        "SameSite=Lax"));
  }
}

// With a maximum of 3, GET, POST and HEAD on the login page all draw on one count: 2 left, then 1,
// then 0. The fourth request is refused.
TEST(AdminAccount, TheLimiterRefusesAnAddressPastItsMaximum) {
  const auto db = MakeDB();
  const auto server = StartServer(*db, "3");
  EXPECT_EQ(Call(*server, "GET", "/admin/login").Header("x-ratelimit-remaining"), "2");
  EXPECT_EQ(Call(*server, "POST", "/admin/login", "username=admin&password=x").status, 200);
  const HttpResponse last = Call(*server, "HEAD", "/admin/login");
  EXPECT_EQ(last.status, 200);
  EXPECT_EQ(last.Header("x-ratelimit-remaining"), "0");

  // Carries the right password, so the refusal can come only from the limiter, which answers
  // before any sign-in takes place.
  const HttpResponse refused = Call(*server, "POST", "/admin/login", Login("first+secret+1"));
  EXPECT_EQ(refused.status, 429);
  EXPECT_EQ(refused.body, "Too Many Requests");
  EXPECT_FALSE(refused.Has("set-cookie"));
  const int retryAfter = std::stoi(refused.Header("retry-after"));
  // The wait cannot exceed the one-hour window; the lower bound leaves the test 100 seconds to get
  // here.
  EXPECT_GT(retryAfter, 3500);
  EXPECT_LE(retryAfter, 3600);
}

}  // namespace
}  // namespace folionet::tests
