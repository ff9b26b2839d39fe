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
  auto db = support::DemoDB(support::kAdmin);
  ASSERT_TRUE(db.has_value()) << db.error().Text();
  support::SiteServer::Options options;
  options.env = support::SignInEnv({// The default maximum of 5 a window.
                                    {"LOGIN_RATE_LIMITER_MAX_REQUESTS", "0"},
                                    {"LOGIN_RATE_LIMITER_EXPIRATION", "1h"},
                                    {"ACCESS_LOG", "stdout"}});
  auto server = support::SiteServer::Start(**db, options);
  ASSERT_TRUE(server.has_value()) << server.error().Text();

  auto run = support::RunBrowserScript("lockout.mjs", (*server)->BaseUrl(),
                                       {"admin", support::kAdminPassword});
  EXPECT_TRUE(run.has_value()) << run.error().Text();

  // Every embed reached the server and got the login page (the browser keeps the images'
  // answers from the page and the frames refuse theirs, so the access log tells).
  const std::regex embed(R"re("target":"/admin/login\?embed=\d+","status":200,)re");
  const auto all = (*server)->process.WaitForText(
      [&](const std::string& out) {
        return std::distance(std::sregex_iterator(out.begin(), out.end(), embed),
                             std::sregex_iterator()) == 50;
      },
      std::chrono::seconds(10));
  EXPECT_TRUE(all.has_value()) << (*server)->process.Stdout();
}

}  // namespace
}  // namespace folionet::tests
