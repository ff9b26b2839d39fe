// The owner's round trip through the admin pages in Chromium, against the server binary and a
// real database: sign in, add an article with two tags, see it on the public pages, edit it,
// delete it; with screenshots of the editor and both lists at phone and desktop widths.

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

TEST(BrowserArticles, AnArticleAddedEditedAndDeletedShowsOnThePublicPagesAtOnce) {
  auto db = ScratchDB::Create({SourcePath("db/schema.sql"), SourcePath("db/demo.sql")});
  ASSERT_TRUE(db.has_value()) << db.error().Text();
  ASSERT_TRUE((*db)->Exec(kOwner).has_value());
  support::SiteServer::Options options;
  options.env = {{"JWT_SECRET_KEY", "a key for this test only"},
                 {"JWT_COOKIE", "jwt"},
                 {"JWT_LIFETIME", "2h"}};
  auto server = support::SiteServer::Start(**db, options);
  ASSERT_TRUE(server.has_value()) << server.error().Text();

  auto run =
      support::RunBrowserScript("admin_flow.mjs", (*server)->BaseUrl(), {"owner", "owner-secret"});
  EXPECT_TRUE(run.has_value()) << run.error().Text();
}

}  // namespace
}  // namespace folionet::tests
