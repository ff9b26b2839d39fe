// The author's desk in Chromium against the server binary and a real database: the address
// from the title, drafts that survive a save refused for an ended sign-in, Ctrl+S, the word
// after a save, the preview and the list's filter (tests/browser/desk.mjs).

#include <gtest/gtest.h>

#include "tests/support/browser.hpp"
#include "tests/support/fixtures.hpp"
#include "tests/support/site_server.hpp"
#include "tests/support/test_db.hpp"

namespace folionet::tests {
namespace {

TEST(BrowserDesk, TheEditorKeepsTheTextAndSaysWhatItDid) {
  auto site = support::StartDemoSite(support::kOwner, support::SignInEnv());
  ASSERT_TRUE(site.has_value()) << site.error().Text();

  auto run = support::RunBrowserScript("desk.mjs", site->server->BaseUrl(),
                                       {support::kOwnerName, support::kOwnerPassword});
  ASSERT_TRUE(run.has_value()) << run.error().Text();
  std::printf("%s", run->c_str());
  // The saved article, as the database holds it.
  auto source = site->db->QueryValue(
      "SELECT s.format FROM article_source s JOIN article a ON a.id = s.article_id "
      "WHERE a.url = 'kak-rabotayut-indeksy' AND a.title = 'Как работают индексы на практике'");
  ASSERT_TRUE(source.has_value()) << source.error().Text();
  EXPECT_EQ(source->value_or("none"), "markdown");
}

}  // namespace
}  // namespace folionet::tests
