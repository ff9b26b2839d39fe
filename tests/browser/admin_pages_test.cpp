// The account pages of the server binary in Chromium, on a real database with one account.

#include <gtest/gtest.h>

#include "tests/support/browser.hpp"
#include "tests/support/fixtures.hpp"
#include "tests/support/site_server.hpp"
#include "tests/support/test_db.hpp"

namespace folionet::tests {
namespace {

TEST(BrowserAdmin, SignInChangeThePasswordSignOutAndTheCookieStaysOutOfScripts) {
  auto site = support::StartDemoSite(support::kAdmin,
                                     support::SignInEnv({{"LOGIN_RATE_LIMITER_MAX_REQUESTS", "100"},
                                                         {"LOGIN_RATE_LIMITER_EXPIRATION", "1m"}}));
  ASSERT_TRUE(site.has_value()) << site.error().Text();

  auto run = support::RunBrowserScript("admin_pages.mjs", site->server->BaseUrl(),
                                       {"admin", support::kAdminPassword, "новый пароль 2"});
  EXPECT_TRUE(run.has_value()) << run.error().Text();
}

}  // namespace
}  // namespace folionet::tests
