// The author's desk in Chromium against the server binary and a real database: the address
// from the title, drafts that survive a save refused for an ended sign-in, Ctrl+S, the word
// after a save, the preview and the list's filter (tests/browser/desk.mjs).

#include <gtest/gtest.h>

#include "tests/support/browser.hpp"
#include "tests/support/site_server.hpp"
#include "tests/support/test_db.hpp"

namespace folionet::tests {
namespace {

using support::ScratchDB;
using support::SourcePath;

// The password "owner-secret" as a bcrypt hash of cost 4.
constexpr const char* kOwner = R"sql(
INSERT INTO user (username, password) VALUES
  ('owner', '$2a$04$PvLklcv19ciiZtFP0SANfOLI3zYZRCkQpWrlDBSvqHAnvD/22pnR6');
)sql";

TEST(BrowserDesk, TheEditorKeepsTheTextAndSaysWhatItDid) {
  auto db = ScratchDB::Create({SourcePath("db/schema.sql"), SourcePath("db/demo.sql")});
  ASSERT_TRUE(db.has_value()) << db.error().Text();
  ASSERT_TRUE((*db)->Exec(kOwner).has_value());
  support::SiteServer::Options options;
  options.env = {{"JWT_SECRET_KEY", "a key for this test only"},
                 {"JWT_COOKIE", "jwt"},
                 {"JWT_LIFETIME", "2h"}};
  auto server = support::SiteServer::Start(**db, options);
  ASSERT_TRUE(server.has_value()) << server.error().Text();

  auto run = support::RunBrowserScript("desk.mjs", (*server)->BaseUrl(), {"owner", "owner-secret"});
  ASSERT_TRUE(run.has_value()) << run.error().Text();
  std::printf("%s", run->c_str());
  // The saved article, as the database holds it.
  auto source = (*db)->QueryValue(
      "SELECT s.format FROM article_source s JOIN article a ON a.id = s.article_id "
      "WHERE a.url = 'kak-rabotayut-indeksy' AND a.title = 'Как работают индексы на практике'");
  ASSERT_TRUE(source.has_value()) << source.error().Text();
  EXPECT_EQ(source->value_or("none"), "markdown");
}

}  // namespace
}  // namespace folionet::tests
