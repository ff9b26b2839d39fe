// The sign-in in Chromium against a page on another site that embeds the login page: the
// owner is not locked out.

#include <chrono>
#include <iterator>
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/browser.hpp"
#include "tests/support/fixtures.hpp"
#include "tests/support/site_server.hpp"
#include "tests/support/test_db.hpp"

namespace folionet::tests {
namespace {

TEST(BrowserLockout, FiftyEmbedsOnAnotherSiteLeaveTheOwnersSignInWorking) {
  auto site = support::StartDemoSite(support::kAdmin,
                                     support::SignInEnv({// The default maximum of 5 a window.
                                                         {"LOGIN_RATE_LIMITER_MAX_REQUESTS", "0"},
                                                         {"LOGIN_RATE_LIMITER_EXPIRATION", "1h"},
                                                         {"ACCESS_LOG", "stdout"}}));
  ASSERT_TRUE(site.has_value()) << site.error().Text();

  auto run = support::RunBrowserScript("lockout.mjs", site->server->BaseUrl(),
                                       {"admin", support::kAdminPassword});
  EXPECT_TRUE(run.has_value()) << run.error().Text();

  // Every embed reached the server and got the login page (the browser keeps the images'
  // answers from the page and the frames refuse theirs, so the access log tells).
  const std::regex embed(R"re("target":"/admin/login\?embed=\d+","status":200,)re");
  const auto all = site->server->process.WaitForText(
      [&](const std::string& out) {
        return std::distance(std::sregex_iterator(out.begin(), out.end(), embed),
                             std::sregex_iterator()) == 50;
      },
      std::chrono::seconds(10));
  EXPECT_TRUE(all.has_value()) << site->server->process.Stdout();
}

}  // namespace
}  // namespace folionet::tests
