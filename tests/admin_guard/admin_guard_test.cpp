// The access guard of the server binary: which requests under "/admin" reach their route, and
// that every other one is sent to the login page, with an empty body and nothing logged.

#include <chrono>
#include <cstdint>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "platform/jwt/jwt.hpp"
#include "platform/jwt/testing.hpp"
#include "tests/http_client/http_client.hpp"
#include "tests/support/log_records.hpp"
#include "tests/support/site_server.hpp"
#include "tests/support/test_db.hpp"

namespace folionet::tests {
namespace {

// Given to the server as its key and used by Forge as the default, so a forged token fails for the
// fault its row names and not for a wrong key.
constexpr const char* kKey = "guard-test-key";
constexpr const char* kCookie = "folionet_session";

// Whole seconds since the Unix epoch, the unit of the JWT claims exp and nbf.
std::int64_t Now() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// A token made by hand: any header and claims, signed with `md` under `key` (nullptr: with an
// empty signature).
std::string Forge(const std::string& header, const nlohmann::json& claims, const EVP_MD* md,
                  const std::string& key = kKey) {
  // The header text goes in as given, so it can name an algorithm other than the one `md` really
  // signs with.
  return platform::jwt::testing::Forge(header, claims.dump(), md, key);
}

constexpr const char* kHS256 = R"({"alg":"HS256","typ":"JWT"})";

// One request on a fresh connection; `cookie` is the whole value of the Cookie header, a
// `form` goes as an urlencoded body.
HttpResponse SendTo(std::uint16_t port, const std::string& method, const std::string& path,
                    const std::string& cookie = {}, const std::string& form = {}) {
  // Takes a port instead of using the fixture's server, because the test without a key runs a
  // server of its own.
  auto conn = Connection::Open(port);
  if (!conn) throw std::runtime_error(conn.error().Text());
  std::string request = fmt::format("{} {} HTTP/1.1\r\nHost: 127.0.0.1\r\n", method, path);
  if (!cookie.empty()) request += "Cookie: " + cookie + "\r\n";
  // A POST without a form gets neither header; HTTP reads a request without a length as one with
  // no body.
  if (!form.empty()) {
    request += fmt::format(
        "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: {}\r\n", form.size());
  }
  request += "Connection: close\r\n\r\n" + form;
  if (auto r = conn->Send(request); !r) throw std::runtime_error(r.error().Text());
  auto res = conn->Read(method == "HEAD");
  if (!res) throw std::runtime_error(res.error().Text());
  return *res;
}

class AdminGuard : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto db = support::ScratchDB::Create(std::vector<std::string>{
        support::SourcePath("db/schema.sql"), support::SourcePath("db/demo.sql")});
    if (!db) throw std::runtime_error(db.error().Text());
    database_ = std::move(*db);
    support::SiteServer::Options options;
    options.env = {{"JWT_SECRET_KEY", kKey},
                   {"JWT_COOKIE", kCookie},
                   {"JWT_LIFETIME", "1h"},
                   {"LOGIN_RATE_LIMITER_MAX_REQUESTS", "1000"},
                   {"LOGGER_STDOUT_LEVEL", "DEBUG"}};
    auto server = support::SiteServer::Start(*database_, options);
    if (!server) throw std::runtime_error(server.error().Text());
    server_ = std::move(*server);
    // The port is found among the listening sockets, which may come before the start's DEBUG
    // record: a test that compares the log before and after waits for it first.
    const auto listening = server_->process.WaitForText(
        [](const std::string& out) { return support::HasMessage(out, "server listening"); },
        std::chrono::seconds(10));
    if (!listening) throw std::runtime_error("no \"server listening\" record");
  }
  static void TearDownTestSuite() {
    server_.reset();
    database_.reset();
  }

  static HttpResponse Send(const std::string& method, const std::string& path,
                           const std::string& cookie = {}) {
    return SendTo(server_->port, method, path, cookie);
  }

  static inline std::unique_ptr<support::ScratchDB> database_;
  static inline std::unique_ptr<support::SiteServer> server_;
};

TEST_F(AdminGuard, OnlyAValidTokenInTheCookiePasses) {
  const auto session = [](const std::string& token) { return std::string(kCookie) + "=" + token; };
  // Claims good for an hour, used in most token rows so that only the signature, the algorithm or
  // the cookie's name is at fault.
  const nlohmann::json fresh = {{"name", "admin"}, {"exp", Now() + 3600}};
  // Taken before the first refused request and compared with the whole output after the last one.
  const std::string logBefore = server_->process.Stdout();
  // The token rows each spoil one thing. The HS512 token is correctly signed with the server's
  // key, so only its algorithm is refused; an exp one second back has already passed; "9999999999"
  // lies far ahead but is a string; the nbf row has a good exp and starts 600 seconds too late.
  // The later rows send no cookie and show that a trailing slash, capitals, other methods and
  // unknown paths do not get round the login page.
  const struct {
    const char* name;
    std::string method;
    std::string path;
    std::string cookie;
  } redirected[] = {
      {"no cookie", "GET", "/admin/", ""},
      {"empty cookie", "GET", "/admin/", session("")},
      {"token in another cookie", "GET", "/admin/", "other=" + Forge(kHS256, fresh, EVP_sha256())},
      {"other key", "GET", "/admin/", session(Forge(kHS256, fresh, EVP_sha256(), "other-key"))},
      {"HS512", "GET", "/admin/",
       session(Forge(R"({"alg":"HS512","typ":"JWT"})", fresh, EVP_sha512()))},
      {"none", "GET", "/admin/", session(Forge(R"({"alg":"none","typ":"JWT"})", fresh, nullptr))},
      {"HS256 with an empty signature", "GET", "/admin/", session(Forge(kHS256, fresh, nullptr))},
      {"exp passed", "GET", "/admin/",
       session(Forge(kHS256, {{"name", "admin"}, {"exp", Now() - 1}}, EVP_sha256()))},
      {"exp not a number", "GET", "/admin/",
       session(Forge(kHS256, {{"name", "admin"}, {"exp", "9999999999"}}, EVP_sha256()))},
      {"nbf ahead", "GET", "/admin/",
       session(Forge(kHS256, {{"name", "admin"}, {"exp", Now() + 3600}, {"nbf", Now() + 600}},
                     EVP_sha256()))},
      {"login with a trailing slash", "GET", "/admin/login/", ""},
      {"login in capitals", "GET", "/ADMIN/LOGIN", ""},
      {"HEAD", "HEAD", "/admin/", ""},
      {"OPTIONS", "OPTIONS", "/admin/user/change-password", ""},
      {"POST", "POST", "/admin/logout", ""},
      {"no route", "GET", "/admin/x", ""},
  };
  for (const auto& tc : redirected) {
    SCOPED_TRACE(tc.name);
    const HttpResponse res = Send(tc.method, tc.path, tc.cookie);
    EXPECT_EQ(res.status, 302);
    EXPECT_EQ(res.Header("location"), "/admin/login");
    EXPECT_EQ(res.body, "");
    // Checked besides the empty body because an answer to HEAD shows no body in any case; the
    // header tells that none was meant.
    EXPECT_EQ(res.Header("content-length"), "0");
  }
  // Nothing of the refusals reached the log.
  EXPECT_EQ(server_->process.Stdout(), logBefore);

  // A valid token, as the server signs it, reaches the routes: the unrouted path gets the
  // not-found page rather than the login page.
  const auto valid = platform::jwt::SignHS256(fresh, kKey);
  ASSERT_TRUE(valid);
  // The path has no route on purpose: 404 means that the guard let the request through, 302 that
  // it did not, and no admin page has to work for the test.
  EXPECT_EQ(Send("GET", "/admin/x", session(*valid)).status, 404);
  // Another cookie stands first, so the guard has to find its own by name and not by position.
  EXPECT_EQ(Send("HEAD", "/admin/x", "a=b; " + session(*valid)).status, 404);
}

TEST_F(AdminGuard, TheLoginPageIsOpenWithoutACookie) {
  for (const std::string& method : std::vector<std::string>{"GET", "POST", "HEAD"}) {
    SCOPED_TRACE(method);
    const HttpResponse res = Send(method, "/admin/login");
    // The status itself is left open, since the POST has no form and its answer is not the subject
    // here; what counts is that no redirect happens.
    EXPECT_NE(res.status, 302);
    EXPECT_EQ(res.Header("location"), "");
  }
}

// An empty key would let anyone make a token: none is issued, and none is accepted.
TEST(AdminGuardWithoutKey, IssuesNoTokenAndAcceptsNone) {
  auto db = support::DemoWithAdmin("secret");
  ASSERT_TRUE(db) << db.error().Text();
  support::SiteServer::Options options;
  options.env = {{"JWT_SECRET_KEY", ""}, {"JWT_COOKIE", kCookie}, {"JWT_LIFETIME", "1h"}};
  auto server = support::SiteServer::Start(**db, options);
  ASSERT_TRUE(server) << server.error().Text();

  const std::string emptyKeyToken =
      Forge(kHS256, {{"name", "admin"}, {"exp", Now() + 3600}}, EVP_sha256(), "");
  const HttpResponse guarded =
      SendTo((*server)->port, "GET", "/admin/x", std::string(kCookie) + "=" + emptyKeyToken);
  EXPECT_EQ(guarded.status, 302);
  EXPECT_EQ(guarded.Header("location"), "/admin/login");

  const HttpResponse login =
      SendTo((*server)->port, "POST", "/admin/login", {}, "username=admin&password=secret");
  EXPECT_EQ(login.status, 500);
  EXPECT_FALSE(login.Has("set-cookie"));
  // On one line: start-up's WARN names the key too.
  const auto logged = (*server)->process.WaitForText(
      [](const std::string& out) {
        return std::regex_search(out, std::regex(R"("level":"ERROR"[^\n]*JWT_SECRET_KEY)"));
      },
      std::chrono::seconds(10));
  EXPECT_TRUE(logged) << (*server)->process.Stdout();
}

}  // namespace
}  // namespace folionet::tests
