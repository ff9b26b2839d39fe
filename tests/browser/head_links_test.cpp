// The head of the reader's pages (canonical, language alternates, feed link, OpenGraph,
// titles) read through Chromium's DOM, and the language switch of a tag page followed there;
// the pages of a list and their links, clicked through.

#include <gtest/gtest.h>

#include "tests/support/browser.hpp"
#include "tests/support/fixtures.hpp"
#include "tests/support/site_server.hpp"
#include "tests/support/test_db.hpp"

namespace folionet::tests {
namespace {

TEST(BrowserSite, HeadLinksAndTheLanguageSwitchOfATagPage) {
  auto site = support::StartDemoSite("INSERT INTO tag (id, tag, url) VALUES (100, 'Тег', 'тег')",
                                     {{"SITE_URL", "https://blog.example"}});
  ASSERT_TRUE(site.has_value()) << site.error().Text();

  auto run = support::RunBrowserScript("head_links.mjs", site->server->BaseUrl());
  EXPECT_TRUE(run.has_value()) << run.error().Text();
}

// The main and tag pages in pages of five: their head links, and the pager clicked through.
TEST(BrowserSite, PagesOfAListLinkToTheirNeighbours) {
  auto site =
      support::StartDemoSite({}, {{"SITE_URL", "https://blog.example"}, {"PAGE_SIZE", "5"}});
  ASSERT_TRUE(site.has_value()) << site.error().Text();

  auto run = support::RunBrowserScript("pager.mjs", site->server->BaseUrl());
  EXPECT_TRUE(run.has_value()) << run.error().Text();
}

}  // namespace
}  // namespace folionet::tests
