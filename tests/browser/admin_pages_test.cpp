// The account pages of the server binary in Chromium, on a real database with one account.

#include <gtest/gtest.h>

#include "tests/support/browser.hpp"
#include "tests/support/fixtures.hpp"
#include "tests/support/site_server.hpp"
#include "tests/support/test_db.hpp"

namespace folionet::tests {
namespace {

TEST(BrowserAdmin, SignInChangeThePasswordSignOutAndTheCookieStaysOutOfScripts) {
  auto db = support::DemoDB(support::kAdmin);
  ASSERT_TRUE(db.has_value()) << db.error().Text();
  support::SiteServer::Options options;
  options.env = support::SignInEnv(
      {{"LOGIN_RATE_LIMITER_MAX_REQUESTS", "100"}, {"LOGIN_RATE_LIMITER_EXPIRATION", "1m"}});
  auto server = support::SiteServer::Start(**db, options);
  ASSERT_TRUE(server.has_value()) << server.error().Text();

  auto run = support::RunBrowserScript("admin_pages.mjs", (*server)->BaseUrl(),
                                       {"admin", support::kAdminPassword, "новый пароль 2"});
  EXPECT_TRUE(run.has_value()) << run.error().Text();
}

}  // namespace
}  // namespace folionet::tests
