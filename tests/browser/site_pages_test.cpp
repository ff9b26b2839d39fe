// The reader's pages of the server binary in Chromium: with an article whose every shown
// field is hostile markup, nothing of it runs or becomes markup; with long unbroken words,
// nothing sticks out of its box.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/browser.hpp"
#include "tests/support/fixtures.hpp"
#include "tests/support/site_server.hpp"
#include "tests/support/test_db.hpp"

namespace folionet::tests {
namespace {

// The demo content with `extra` added, served by the site, and `script` run over `paths`.
void RunOverSite(const char* extra, const char* script, const std::vector<std::string>& paths) {
  auto site = support::StartDemoSite(extra);
  ASSERT_TRUE(site.has_value()) << site.error().Text();
  auto run = support::RunBrowserScript(script, site->server->BaseUrl(), paths);
  EXPECT_TRUE(run.has_value()) << run.error().Text();
}

TEST(BrowserSite, HostileArticleFieldsStayTextInEveryPageThatShowsThem) {
  RunOverSite(
      support::kHostileArticle, "site_pages.mjs",
      {"/en", "/en/article/hostile", "/en/article/why-this-blog", "/en/tag/hostile-tag", "/"});
}

// The newest English article, so it is in every English sidebar, with a title of one word of
// 80 letters; its tag's name is one long word too.
constexpr const char* kLongWords = R"sql(
INSERT INTO article (id, url, publish_time, title, image, text, preview_text, meta_keywords,
                     meta_desc, is_active, language) VALUES
  (100, 'long-title', '2026-01-01 00:00:00',
   'Notes on Aaaaaaaaaabbbbbbbbbbccccccccccddddddddddeeeeeeeeeeffffffffffgggggggggghhhhhhhhhh',
   '/images/lantern.svg', '<p>body</p>', 'preview', '', '', TRUE, 2);
INSERT INTO tag (id, tag, url) VALUES
  (100, 'Iiiiiiiiiijjjjjjjjjjkkkkkkkkkkllllllllllmmmmmmmmmm', 'long-tag');
INSERT INTO article_tag (article_id, tag_id) VALUES (100, 2), (100, 100);
)sql";

TEST(BrowserSite, LongUnbrokenWordsStayInsideTheirBoxesOnAPhoneAndADesktop) {
  RunOverSite(kLongWords, "wide_content.mjs",
              {"/en", "/en/article/long-title", "/en/article/why-this-blog", "/en/tag/long-tag"});
}

}  // namespace
}  // namespace folionet::tests
