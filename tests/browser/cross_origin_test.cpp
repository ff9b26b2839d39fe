// Admin writes from other sites' pages in Chromium, against the server binary and a real
// database: pages on another port of 127.0.0.1 and on 127.0.0.2 try every write while the
// owner is signed in, and no table changes; the same writes from the admin's own pages go
// through.

#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/browser.hpp"
#include "tests/support/fixtures.hpp"
#include "tests/support/site_server.hpp"
#include "tests/support/test_db.hpp"

namespace folionet::tests {
namespace {

using support::ScratchDB;

// A tag no article uses.
constexpr const char* kUnusedTag =
    "INSERT INTO tag (id, tag, url) VALUES (13, 'Unused', 'unused');";

std::string Value(const ScratchDB& db, const std::string& sql) {
  auto v = db.QueryValue(sql);
  if (!v) throw std::runtime_error(sql + ": " + v.error().Text());
  return v->value_or("NULL");
}

// Every row of the tables the admin writes, as text (an article's columns by their digest).
std::string Tables(const ScratchDB& db) {
  return Value(db,
               "SELECT GROUP_CONCAT(CONCAT_WS(' ', id, MD5(CONCAT_WS(0x1f, url, publish_time, "
               "title, image, text, COALESCE(preview_text, 0x00), COALESCE(meta_keywords, 0x00), "
               "COALESCE(meta_desc, 0x00), is_active, language))) ORDER BY id SEPARATOR '\n') "
               "FROM article") +
         "\n" +
         Value(db,
               "SELECT GROUP_CONCAT(CONCAT_WS(' ', id, tag, url) ORDER BY id SEPARATOR '\n') "
               "FROM tag") +
         "\n" +
         Value(db,
               "SELECT GROUP_CONCAT(CONCAT(article_id, '-', tag_id) ORDER BY article_id, tag_id) "
               "FROM article_tag") +
         "\n" +
         Value(db,
               "SELECT GROUP_CONCAT(CONCAT_WS(' ', id, username, password, updated_at) ORDER BY "
               "id SEPARATOR '\n') FROM user");
}

TEST(BrowserCrossOrigin, OtherSitesPagesChangeNothingAndTheAdminsOwnPagesWrite) {
  auto site =
      support::StartDemoSite(support::kOwner + kUnusedTag,
                             support::SignInEnv({{"LOGIN_RATE_LIMITER_MAX_REQUESTS", "100"}}));
  ASSERT_TRUE(site.has_value()) << site.error().Text();

  const std::string before = Tables(*site->db);
  auto attacked =
      support::RunBrowserScript("cross_origin.mjs", site->server->BaseUrl(),
                                {"attack", support::kOwnerName, support::kOwnerPassword});
  ASSERT_TRUE(attacked.has_value()) << attacked.error().Text();
  std::cout << *attacked;
  EXPECT_EQ(Tables(*site->db), before);

  auto own = support::RunBrowserScript(
      "cross_origin.mjs", site->server->BaseUrl(),
      {"own", support::kOwnerName, support::kOwnerPassword, "new-secret"});
  ASSERT_TRUE(own.has_value()) << own.error().Text();
  const ScratchDB& d = *site->db;
  EXPECT_EQ(Value(d, "SELECT COUNT(*) FROM article WHERE url = 'written-here'"), "1");
  EXPECT_EQ(Value(d, "SELECT title FROM article WHERE id = 1"), "Edited here");
  EXPECT_EQ(Value(d, "SELECT COUNT(*) FROM article WHERE id = 2"), "0");
  EXPECT_EQ(Value(d, "SELECT COUNT(*) FROM tag WHERE url = 'added-here'"), "1");
  EXPECT_EQ(Value(d, "SELECT tag FROM tag WHERE id = 1"), "Edited here");
  EXPECT_EQ(Value(d, "SELECT COUNT(*) FROM tag WHERE id = 13"), "0");
  EXPECT_NE(Value(d, "SELECT password FROM user WHERE username = 'owner'"), support::kOwnerHash);
}

}  // namespace
}  // namespace folionet::tests
