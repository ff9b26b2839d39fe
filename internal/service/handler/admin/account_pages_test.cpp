// The login, logout and change-password pages over fakes of their services: what they
// render, redirect, set and log.

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "internal/service/auth/auth.hpp"
#include "internal/service/handler/admin/change_password_page.hpp"
#include "internal/service/handler/admin/fakes_test.hpp"
#include "internal/service/handler/admin/login_page.hpp"
#include "internal/service/handler/admin/logout_page.hpp"
#include "internal/service/i18n/i18n.hpp"
#include "platform/async/offload.hpp"
#include "platform/http/app.hpp"
#include "platform/http/cookie.hpp"
#include "platform/http/testing.hpp"
#include "platform/http/views.hpp"
#include "platform/jwt/jwt.hpp"
#include "platform/template/value.hpp"
#include "shared/db/value.hpp"
#include "shared/logger/logger.hpp"

namespace folionet::internal::service::handler::admin {
namespace {

namespace http = platform::http;
namespace tmpl = platform::tmpl;
using handler::testing::HandlerTest;
using handler::testing::Rendered;
using handler::testing::Text;
using platform::Context;
using platform::Fail;
using platform::Result;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The fields are public so that a test can change them between requests: setting secure after the
// handlers are made still affects the next response.
class FakeConfig final : public ConfigService {
 public:
  const std::string& JWTCookie() const override { return cookie; }
  // The cookie test expects this as 7200 seconds, so the two must change together.
  std::chrono::nanoseconds JWTLifeTime() const override { return std::chrono::hours(2); }
  bool JWTCookieSecure() const override { return secure; }
  std::string cookie = "jwt";
  bool secure = false;
};

// Writes each call, and the tokens made, into one journal.
class FakeSessions final : public SessionService {
 public:
  // Keeps a reference, not a copy: the journal must be constructed before this object and outlive
  // it. Sharing one vector with FakeAuth is what lets a test check the order of calls across both
  // services.
  explicit FakeSessions(std::vector<std::string>& journal) : journal(journal) {}
  void SignOut(const http::Ctx&) override { journal.push_back("SignOut"); }
  void PasswordChanged(const model::User& user) override {
    journal.push_back("PasswordChanged(" + user.Username + ")");
  }
  std::vector<std::string>& journal;
};

// Hashes are "hash:" and the password; like bcrypt, more than 72 bytes fail.
class FakeAuth final : public AuthService {
 public:
  boost::asio::awaitable<Result<std::string>> GeneratePasswordHash(
      std::string password) const override {
    // size() counts bytes, not letters: 36 Cyrillic letters of two bytes each make exactly 72 and
    // still pass.
    if (password.size() > 72) co_return Fail("bcrypt: password length exceeds 72 bytes");
    co_return "hash:" + password;
  }
  boost::asio::awaitable<Result<bool>> IsCorrectPassword(std::string password,
                                                         std::string hash) const override {
    // Noted before the comparison, so a check that fails is recorded as well. The tests read from
    // this list which hash a login was held against.
    checked.push_back(hash);
    co_return hash == "hash:" + password;
  }
  Result<std::string> GenerateToken(const model::User& user) const override {
    // Written before failToken is looked at, so an attempt that fails still leaves its entry in
    // the journal.
    if (journal != nullptr) journal->push_back("GenerateToken(" + user.Username + ")");
    if (failToken) return Fail("empty key");
    return "token-of-" + user.Username;
  }
  Result<nlohmann::json> GetClaims(const http::Ctx&) const override {
    // Whoever signedIn names is the signed-in user; the request itself is not consulted.
    return nlohmann::json{{"name", signedIn}};
  }
  // Mutable because the interface's methods are const.
  mutable std::vector<std::string> checked;  // the hashes passwords were checked against
  bool failToken = false;
  std::string signedIn = "admin";
  std::vector<std::string>* journal = nullptr;
};

// One user in memory, with switches for a failing lookup and a failing update. UpdatePassword only
// notes what it was given and leaves the users as they are, so "old secret" stays the right
// password throughout a test, even after a successful change.
class FakeUsers final : public UserRepository {
 public:
  boost::asio::awaitable<Result<model::User>> Get(const Context&,
                                                  std::string username) const override {
    // A set failure wins over a user that exists, which stands for a broken database as opposed to
    // an unknown name.
    if (failure) co_return Fail(*failure);
    for (const auto& u : users) {
      if (u.Username == username) co_return u;
    }
    // The not-found error is wrapped, so the handlers have to recognise it beneath the added "get:
    // ".
    co_return Fail(platform::Wrap("get", shared::db::ErrNoRows()));
  }
  boost::asio::awaitable<Result<std::uint64_t>> Add(const Context&, std::string,
                                                    std::string) const override {
    co_return Fail("not used here");
  }
  boost::asio::awaitable<Result<void>> UpdatePassword(const Context&, std::uint64_t id,
                                                      std::string password) const override {
    if (failUpdate) co_return Fail("boom");
    // The password argument is already the hash, so an entry reads like "7=hash:new one".
    updates.push_back(fmt::format("{}={}", id, password));
    co_return Result<void>{};
  }
  std::vector<model::User> users{{.ID = 7, .Username = "admin", .Password = "hash:old secret"}};
  std::optional<platform::Error> failure;
  bool failUpdate = false;
  mutable std::vector<std::string> updates;
};

// Puts the three account pages on the app of HandlerTest, with the fakes as fields, so a test can
// change a fake's behaviour and then send a request.
class AccountPages : public HandlerTest {
 protected:
  void SetUp() override {
    HandlerTest::SetUp();
    // A failed assertion in the base SetUp only returns from that function; without this check the
    // lines below would go on to use an app that may not be there.
    if (HasFatalFailure()) return;
    app->All("/admin/login", {NewLoginPageHandler(config, auth, users)});
    // Shares the fixture's journal, so that tokens made and sessions ended stand in one sequence.
    auth.journal = &journal;
    app->All("/admin/logout", {NewLogoutPageHandler(config, sessions)});
    app->All("/admin/user/change-password",
             {NewChangePasswordPageHandler(config, auth, users, sessions)});
  }

  http::Response Call(std::string method, std::string target, std::string body = {}) {
    return Handle(std::move(method), std::move(target), std::move(body), true);
  }

  // Needs at least one rendered page. A request that renders nothing leaves the previous page as
  // the last one, so tests of such requests compare the number of renders instead.
  [[nodiscard]] const Rendered& Last() const { return views->renders.back(); }

  FakeConfig config;
  FakeAuth auth;
  FakeUsers users;
  std::vector<std::string> journal;  // sessions ended and tokens made
  // Declared after journal because it binds a reference to it, and members are constructed in the
  // order of declaration.
  FakeSessions sessions{journal};
};

// Each refusal is a 200 with the form again, the typed name kept and no cookie; the page data
// looked at here does not say whether the name or the password was wrong. Only the log and the
// hashes checked tell the cases apart.
TEST_F(AccountPages, LoginShowsTheSamePageForEveryFailureAndLogsOnlyTheEmptyForm) {
  const http::Response shown = Call("GET", "/admin/login");
  EXPECT_EQ(shown.status, 200);
  EXPECT_EQ(Last().name, "admin/login");
  EXPECT_EQ(Last().layout, "");
  EXPECT_EQ(Text(Last().data, "lang"), "ru");
  EXPECT_EQ(Text(Last().data, "form.Username"), "");
  EXPECT_FALSE(Last().data.Find("hasErrors")->AsBool());

  const struct {
    const char* name;
    const char* body;
    const char* username;
    // Empty for the empty form, which is refused before any check. An unknown name is still
    // checked once, against kDummyPasswordHash, so it costs the same kind of work as a wrong
    // password.
    std::vector<std::string> checked;  // hashes the password was checked against
  } cases[] = {
      {"empty form", "username=&password=", "", {}},
      {"unknown user", "username=nobody&password=old+secret", "nobody", {kDummyPasswordHash}},
      {"wrong password", "username=admin&password=guess", "admin", {"hash:old secret"}},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    // Cleared for each case, since the whole list is compared below.
    auth.checked.clear();
    const http::Response res = Call("POST", "/admin/login", tc.body);
    EXPECT_EQ(res.status, 200);
    EXPECT_EQ(res.headers.count("Set-Cookie"), 0U);
    EXPECT_EQ(Last().name, "admin/login");
    EXPECT_TRUE(Last().data.Find("hasErrors")->AsBool());
    EXPECT_EQ(Text(Last().data, "form.Username"), tc.username);
    EXPECT_EQ(auth.checked, tc.checked);
  }
  // One line for one page view and three refused logins: a wrong name or password is not logged.
  EXPECT_THAT(Log(), ElementsAre("INFO login page: validation: Password: cannot be blank; "
                                 "Username: cannot be blank."));
}

TEST_F(AccountPages, ARightPasswordSetsAnHttpOnlyCookieAndRedirects) {
  // Taken before the request, so the expiry measured against it cannot come out short by the time
  // the request took.
  const auto before = std::chrono::system_clock::now();
  const http::Response res = Call("POST", "/admin/login", "username=admin&password=old+secret");
  EXPECT_EQ(res.status, 302);
  EXPECT_EQ(res.headers["Location"], "/admin");
  const std::string cookie(res.headers["Set-Cookie"]);
  EXPECT_THAT(cookie, ::testing::MatchesRegex(
                          "jwt=token-of-admin; expires=[^;]+ GMT; path=/; HttpOnly; SameSite=Lax"));
  // Skips the 8 characters of "expires=" and takes 29, the fixed length of an HTTP date such as
  // "Sun, 06 Nov 1994 08:49:37 GMT".
  const auto expires = http::ParseHttpDate(cookie.substr(cookie.find("expires=") + 8, 29));
  ASSERT_TRUE(expires.has_value());
  // Two hours from FakeConfig. The two seconds of tolerance cover the date's whole-second
  // precision and the time spent on the request.
  EXPECT_NEAR(std::chrono::duration<double>(*expires - before).count(), 7200, 2);
  EXPECT_THAT(Log(), IsEmpty());

  // Over HTTPS it goes out Secure.
  config.secure = true;
  const http::Response secure = Call("POST", "/admin/login", "username=admin&password=old+secret");
  EXPECT_THAT(std::string(secure.headers["Set-Cookie"]),
              ::testing::MatchesRegex(
                  "jwt=token-of-admin; expires=[^;]+ GMT; path=/; HttpOnly; secure; SameSite=Lax"));
}

TEST_F(AccountPages, LoginFailuresAreLoggedOnceAndEndInTheErrorHandler) {
  // %zz is no valid percent escape, so the body cannot be read as a form: the client's mistake,
  // answered 400 and logged as INFO.
  http::Response res = Call("POST", "/admin/login", "username=admin&password=%zz");
  EXPECT_EQ(res.status, 400);
  // Name and password are right here, so the failure comes after the check and must not leave a
  // cookie behind.
  auth.failToken = true;
  res = Call("POST", "/admin/login", "username=admin&password=old+secret");
  EXPECT_EQ(res.status, 500);
  EXPECT_EQ(res.headers.count("Set-Cookie"), 0U);
  // Unlike a name that is not found, a lookup that fails is a server error and must not end in the
  // login page as if the password were wrong.
  users.failure = platform::Wrap("get", platform::Error("connection lost"));
  EXPECT_EQ(Call("POST", "/admin/login", "username=admin&password=x").status, 500);
  const auto log = Log();
  // An ASSERT, because the lines below index the three entries. Three requests and three entries
  // also show that no failure is logged twice.
  ASSERT_EQ(log.size(), 3U);
  EXPECT_THAT(log[0], ::testing::StartsWith("INFO login page: can't parse body: "));
  EXPECT_EQ(log[1], "ERROR login page: can't create cookie: can't generate token: empty key");
  EXPECT_EQ(log[2], "ERROR login page: can't get user: get: connection lost");
}

// The cookie is removed by sending it again with an empty value and an expiry in the past, and
// with the same path and flags as at login.
TEST_F(AccountPages, LogoutEndsTheSessionAndExpiresTheCookieForAnyMethod) {
  for (const char* method : {"GET", "POST", "DELETE"}) {
    SCOPED_TRACE(method);
    journal.clear();
    const http::Response res = Call(method, "/admin/logout");
    EXPECT_EQ(res.status, 302);
    EXPECT_EQ(res.headers["Location"], "/admin/login");
    const std::string cookie(res.headers["Set-Cookie"]);
    EXPECT_THAT(cookie,
                ::testing::MatchesRegex("jwt=; expires=[^;]+ GMT; path=/; HttpOnly; SameSite=Lax"));
    const auto expires = http::ParseHttpDate(cookie.substr(cookie.find("expires=") + 8, 29));
    ASSERT_TRUE(expires.has_value());
    EXPECT_LT(*expires, std::chrono::system_clock::now());
    // Exactly one entry: the session is ended once and no new token is made.
    EXPECT_THAT(journal, ElementsAre("SignOut"));
  }
  config.secure = true;
  EXPECT_THAT(std::string(Call("GET", "/admin/logout").headers["Set-Cookie"]),
              ::testing::MatchesRegex("jwt=; expires=[^;]+ GMT; path=/; HttpOnly; secure; "
                                      "SameSite=Lax"));
}

TEST_F(AccountPages, ChangePasswordShowsEachMessageUnderItsFieldAndStoresAGoodOne) {
  EXPECT_EQ(Call("GET", "/admin/user/change-password").status, 200);
  EXPECT_EQ(Last().name, "admin/user_change_password");
  EXPECT_EQ(Last().layout, "admin/_layout");
  EXPECT_EQ(Text(Last().data, "section"), "change_password");
  // The errors are present even when there are none, as an empty map.
  EXPECT_TRUE(Last().data.Find("errors")->AsMap().empty());

  const std::string required = i18n::T("ru", "admin_err_required");
  const std::string length = i18n::T("ru", "admin_err_length_255");
  const std::string incorrect = i18n::T("ru", "admin_err_incorrect_password");
  const std::string bytes = i18n::T("ru", "admin_err_password_bytes");
  const std::string encoding = i18n::T("ru", "admin_err_encoding");
  std::string longCyrillic;
  for (int i = 0; i < 100; ++i) longCyrillic += "%D0%B6";  // 100 × "ж", 200 bytes
  // The exact messages expected for each field. A case with one entry therefore also requires that
  // the other field shows none.
  const struct {
    const char* name;
    std::string body;
    std::map<std::string, std::string> errors;
  } cases[] = {
      {"wrong old password", "old_password=guess&new_password=new", {{"OldPassword", incorrect}}},
      {"empty new password", "old_password=old+secret&new_password=", {{"NewPassword", required}}},
      {"both empty",
       "old_password=&new_password=",
       {{"OldPassword", required}, {"NewPassword", required}}},
      {"256 characters",
       "old_password=old+secret&new_password=" + std::string(256, 'a'),
       {{"NewPassword", length}}},
      {"a long old password is not checked",
       "old_password=" + std::string(256, 'a') + "&new_password=new",
       {{"OldPassword", length}}},
      // Within 255 characters, but bcrypt would read only the first 72 bytes.
      {"100 Cyrillic letters",
       "old_password=old+secret&new_password=" + longCyrillic,
       {{"NewPassword", bytes}}},
      {"bytes that are no UTF-8",
       "old_password=old+secret&new_password=%FFnew",
       {{"NewPassword", encoding}}},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    auth.checked.clear();
    EXPECT_EQ(Call("POST", "/admin/user/change-password", tc.body).status, 200);
    EXPECT_EQ(Last().name, "admin/user_change_password");
    std::map<std::string, std::string> shown;
    // Copies the page's errors into a plain map, so that one comparison catches missing, wrong and
    // surplus messages alike.
    for (const auto& [k, v] : Last().data.Find("errors")->AsMap()) shown[k] = v.AsText();
    EXPECT_EQ(shown, tc.errors);
  }
  // Checked after the seven refused forms together: none may store a password, end a session or
  // make a token.
  EXPECT_THAT(users.updates, IsEmpty());
  EXPECT_THAT(journal, IsEmpty());
  // The first entry belongs to the first case, the wrong old password; the later cases add theirs
  // behind it.
  EXPECT_EQ(Log().front(),
            "INFO change user password page: validation: OldPassword: " + incorrect + ".");

  // Stored: the user's sign-ins end, and then this browser gets a token of its own.
  config.secure = true;
  const http::Response done =
      Call("POST", "/admin/user/change-password", "old_password=old+secret&new_password=new+one");
  EXPECT_EQ(done.status, 302);
  EXPECT_EQ(done.headers["Location"], "/admin");
  // User 7 comes from the lookup by the signed-in name, and the plus sign of the form has become a
  // blank before hashing.
  EXPECT_THAT(users.updates, ElementsAre("7=hash:new one"));
  // The order is checked as well as the calls: sessions end first and the token comes second, so
  // the new one is not among those ended.
  EXPECT_THAT(journal, ElementsAre("PasswordChanged(admin)", "GenerateToken(admin)"));
  EXPECT_THAT(std::string(done.headers["Set-Cookie"]),
              ::testing::MatchesRegex(
                  "jwt=token-of-admin; expires=[^;]+ GMT; path=/; HttpOnly; secure; SameSite=Lax"));
  // 36 Cyrillic letters are 72 bytes: bcrypt reads them all.
  EXPECT_EQ(Call("POST", "/admin/user/change-password",
                 "old_password=old+secret&new_password=" + longCyrillic.substr(0, 36 * 6))
                .status,
            302);
  // The first change and the 36-letter one. In the form a letter takes 6 characters, so 216
  // characters were cut from the long text, which decode to 72 bytes.
  EXPECT_EQ(users.updates.size(), 2U);
}

// Two halves around the moment of storing: a failure before it must leave the sessions alone, a
// failure after it must not undo or hide the change.
TEST_F(AccountPages, ChangePasswordEndsNoSessionUnlessTheNewPasswordIsStored) {
  users.failUpdate = true;
  EXPECT_EQ(
      Call("POST", "/admin/user/change-password", "old_password=old+secret&new_password=b").status,
      500);
  EXPECT_THAT(journal, IsEmpty());

  // Stored, but no token to be had: the change stands, logged, and the browser is sent on
  // without a cookie (its old one is refused from now on).
  users.failUpdate = false;
  auth.failToken = true;
  const http::Response res =
      Call("POST", "/admin/user/change-password", "old_password=old+secret&new_password=b");
  EXPECT_EQ(res.status, 302);
  EXPECT_EQ(res.headers.count("Set-Cookie"), 0U);
  // Holds only the second request's calls, since the first one stopped at the update.
  // GenerateToken is listed although it failed, because the fake notes the attempt first.
  EXPECT_THAT(journal, ElementsAre("PasswordChanged(admin)", "GenerateToken(admin)"));
  EXPECT_THAT(Log(), ElementsAre("ERROR change user password page: can't update user: boom",
                                 "ERROR change user password page: can't create cookie: can't "
                                 "generate token: empty key"));
}

// Just enough configuration to construct the real auth::Service. The requests of the queue test
// end at the password check, before a token would be made.
class NoKey final : public auth::Config {
 public:
  std::chrono::nanoseconds JWTLifeTime() const override { return std::chrono::hours(1); }
  const std::string& JWTSecretKey() const override { return key; }
  std::string key;
};

// What the access guard leaves for the pages behind it: the verified token of "admin".
boost::asio::awaitable<Result<void>> SignedInAsAdmin(http::Ctx& c) {
  platform::jwt::Token token;
  token.claims = {{"name", "admin"}};
  // Stored under the key the real service reads its claims from; FakeAuth, which makes up the
  // name, is not in use in that test.
  c.Locals(auth::kTokenLocal, std::move(token));
  co_return co_await c.Next();
}

TEST_F(AccountPages, AFullPasswordQueueIs503WithRetryAfterNotAWrongPassword) {
  // The real password service over a queue that takes nothing: every check finds it full.
  platform::async::Offload full(1, 0);
  const auth::Service passwords(std::make_shared<NoKey>(), full);
  http::Config cfg;
  // The fixture's views are shared with the second app, so its renders are still counted here and
  // Last() still works.
  cfg.views = views;
  // An app of its own, because the fixture's routes are already bound to FakeAuth.
  http::App busy(cfg);
  // Registered ahead of the routes, so the token is in place when the change-password page asks
  // who is signed in.
  busy.Use(SignedInAsAdmin);
  busy.All("/admin/login", {NewLoginPageHandler(config, passwords, users)});
  busy.All("/admin/user/change-password",
           {NewChangePasswordPageHandler(config, passwords, users, sessions)});

  const struct {
    const char* name;
    const char* target;
    const char* body;
    const char* logged;
  } cases[] = {
      {"the right password", "/admin/login", "username=admin&password=old+secret",
       "ERROR login page: can't check password: offload queue full"},
      {"an unknown user", "/admin/login", "username=nobody&password=old+secret",
       "ERROR login page: can't check password: offload queue full"},
      {"the old password", "/admin/user/change-password",
       "old_password=old+secret&new_password=new+one",
       "ERROR change user password page: can't check old password: offload queue full"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    // The views keep earlier renders, so only the count before and after shows whether this
    // request rendered a page.
    const std::size_t rendered = views->renders.size();
    http::Request req;
    req.method = "POST";
    req.target = tc.target;
    // Built by hand because Call goes to the fixture's app; the type is needed for the body to be
    // read as a form.
    req.headers.set("Content-Type", "application/x-www-form-urlencoded");
    req.body = tc.body;
    const http::Response res = http::HandleNow(busy, std::move(req));
    // A full queue says nothing about the password, so neither the form with an error nor a
    // redirect may come back, only a request to retry in one second.
    EXPECT_EQ(res.status, 503);
    EXPECT_EQ(res.headers["Retry-After"], "1");
    EXPECT_EQ(res.headers.count("Set-Cookie"), 0U);
    EXPECT_EQ(views->renders.size(), rendered) << "a page was shown: " << Last().name;
    // The log grows over the cases, so the newest line is the one of this request. Known and
    // unknown names give the same line, which shows that both reach the password check.
    EXPECT_EQ(Log().back(), tc.logged);
  }
  EXPECT_THAT(users.updates, IsEmpty());
}

// The token names a user the repository no longer has. At login an unknown name leads back to the
// form; here it is an error of the server, answered 500 and logged.
TEST_F(AccountPages, ChangePasswordForAUserThatIsGoneFails) {
  auth.signedIn = "removed";
  EXPECT_EQ(Call("POST", "/admin/user/change-password", "old_password=a&new_password=b").status,
            500);
  EXPECT_THAT(Log(), ElementsAre("ERROR change user password page: can't get user: get: sql: no "
                                 "rows in result set"));
}

}  // namespace
}  // namespace folionet::internal::service::handler::admin
