// The owner's round trip through the admin pages in Chromium, against the server binary and a
// real database: sign in, add an article with two tags, see it on the public pages, edit it,
// delete it; with screenshots of the editor and both lists at phone and desktop widths.

#include <gtest/gtest.h>

#include "tests/support/browser.hpp"
#include "tests/support/fixtures.hpp"
#include "tests/support/site_server.hpp"
#include "tests/support/test_db.hpp"

namespace folionet::tests {
namespace {

TEST(BrowserArticles, AnArticleAddedEditedAndDeletedShowsOnThePublicPagesAtOnce) {
  auto site = support::StartDemoSite(support::kOwner, support::SignInEnv());
  ASSERT_TRUE(site.has_value()) << site.error().Text();

  auto run = support::RunBrowserScript("admin_flow.mjs", site->server->BaseUrl(),
                                       {support::kOwnerName, support::kOwnerPassword});
  EXPECT_TRUE(run.has_value()) << run.error().Text();
}

}  // namespace
}  // namespace folionet::tests
