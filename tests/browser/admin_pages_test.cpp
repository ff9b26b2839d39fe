// The account pages of the server binary in Chromium, on a real database with one account.

#include <gtest/gtest.h>

#include "tests/support/browser.hpp"
#include "tests/support/site_server.hpp"
#include "tests/support/test_db.hpp"

namespace folionet::tests {
namespace {

using support::ScratchDB;
using support::SourcePath;

// The account "admin" with the password "first secret 1".
constexpr const char* kAdmin =
    "INSERT INTO user (username, password) VALUES "
    "('admin', '$2a$10$hs5fwA8cavxyB0s8aGk/n.1MIBmmLE1Pxb7WgWpUJFGUHO3ij3vP.')";

TEST(BrowserAdmin, SignInChangeThePasswordSignOutAndTheCookieStaysOutOfScripts) {
  auto db = ScratchDB::Create({SourcePath("db/schema.sql"), SourcePath("db/demo.sql")});
  ASSERT_TRUE(db.has_value()) << db.error().Text();
  ASSERT_TRUE((*db)->Exec(kAdmin).has_value());
  support::SiteServer::Options options;
  options.env = {{"JWT_SECRET_KEY", "a key for these tests only"},
                 {"JWT_LIFETIME", "1h"},
                 {"JWT_COOKIE", "jwt"},
                 {"LOGIN_RATE_LIMITER_MAX_REQUESTS", "100"},
                 {"LOGIN_RATE_LIMITER_EXPIRATION", "1m"}};
  auto server = support::SiteServer::Start(**db, options);
  ASSERT_TRUE(server.has_value()) << server.error().Text();

  auto run = support::RunBrowserScript("admin_pages.mjs", (*server)->BaseUrl(),
                                       {"admin", "first secret 1", "новый пароль 2"});
  EXPECT_TRUE(run.has_value()) << run.error().Text();
}

}  // namespace
}  // namespace folionet::tests
