#pragma once

// What the tests of the server binary start from besides the demo content: the accounts and
// the sign-in settings, the owner's sign-in over HTTP, and an article whose every shown field
// is hostile markup.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/base/error.hpp"
#include "tests/support/site_server.hpp"
#include "tests/support/test_db.hpp"

namespace folionet::tests::support {

// The statement that adds the account `name` with the password hash `hash`.
[[nodiscard]] inline std::string AccountSQL(std::string_view name, std::string_view hash) {
  return "INSERT INTO user (username, password) VALUES ('" + std::string(name) + "', '" +
         std::string(hash) + "');";
}

// The owner's account: "owner" with the password "owner-secret", hashed at bcrypt cost 4 so
// that signing in costs the tests little.
inline constexpr const char* kOwnerName = "owner";
inline constexpr const char* kOwnerPassword = "owner-secret";
inline constexpr const char* kOwnerHash =
    "$2a$04$PvLklcv19ciiZtFP0SANfOLI3zYZRCkQpWrlDBSvqHAnvD/22pnR6";
inline const std::string kOwner = AccountSQL(kOwnerName, kOwnerHash);

// The account "admin" with the password "first secret 1", hashed at the server's own cost (10),
// for the tests of signing in whose checks take as long as a real account's.
inline constexpr const char* kAdminPassword = "first secret 1";
inline constexpr const char* kAdminHash =
    "$2a$10$hs5fwA8cavxyB0s8aGk/n.1MIBmmLE1Pxb7WgWpUJFGUHO3ij3vP.";
inline const std::string kAdmin = AccountSQL("admin", kAdminHash);

// The key the sign-in tokens of the tests are signed with.
inline constexpr const char* kSigningKey = "a key for these tests only";

// The settings of the server's sign-in: kSigningKey, the cookie "jwt", tokens that last two
// hours; `more` adds settings or replaces these.
[[nodiscard]] std::map<std::string, std::string> SignInEnv(
    const std::map<std::string, std::string>& more = {});

// Signs in at the server on `port` as a script would (no browser headers); the cookie of the
// answer as a Cookie header takes it ("jwt=...").
[[nodiscard]] platform::Result<std::string> SignIn(std::uint16_t port,
                                                   std::string_view name = kOwnerName,
                                                   std::string_view password = kOwnerPassword);

// The owner's site: StartDemoSite with kOwner before `extra` and SignInEnv(`env`), and the
// owner signed in there (`cookie`).
struct OwnerSite : DemoSite {
  std::string cookie;
};
[[nodiscard]] platform::Result<OwnerSite> StartOwnerSite(
    const std::string& extra = {}, const std::map<std::string, std::string>& env = {});

using Fields = std::vector<std::pair<std::string, std::string>>;

// A valid article form for the address `url` in `language` (the title "Title of URL", published
// 2026-01-02, active, no tags); `changes` replace fields or add them ("tag" adds one more).
[[nodiscard]] Fields ArticleForm(const std::string& url, const std::string& language = "ru",
                                 const Fields& changes = {});

// The newest English article, so that it is in every English sidebar too, whose every shown
// field holds markup that would call __pwned (which the page checks in Chromium watch for);
// tagged with SQL, with a tag whose name is such markup too and with one whose address is
// Cyrillic.
inline constexpr const char* kHostileArticle = R"sql(
INSERT INTO article (id, url, publish_time, title, image, text, preview_text, meta_keywords,
                     meta_desc, is_active, language) VALUES
  (100, 'hostile', '2026-01-01 00:00:00',
   '<script>__pwned(1)</script><b onmouseover=__pwned(2)>T',
   'javascript:__pwned(3)" onerror="__pwned(4)', '<p>body</p>', '<img src=x onerror=__pwned(5)>',
   '"><svg onload=__pwned(6)>', '"><script>__pwned(7)</script>', TRUE, 2);
INSERT INTO tag (id, tag, url) VALUES
  (100, '<img src=x onerror=__pwned(8)>', 'hostile-tag'), (101, 'Тег', 'тег');
INSERT INTO article_tag (article_id, tag_id) VALUES (100, 2), (100, 100), (100, 101);
)sql";

}  // namespace folionet::tests::support
