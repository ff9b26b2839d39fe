// Admin writes that a browser marks as sent by another site's page, over real HTTP to the
// server binary on a real database: each is refused with the 403 page and leaves every table
// as it was, while the same writes from a script (no browser headers) and from the admin's own
// pages go through.

#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tests/http_client/http_client.hpp"
#include "tests/support/fixtures.hpp"
#include "tests/support/site_server.hpp"
#include "tests/support/test_db.hpp"

namespace folionet::tests {
namespace {

using support::ScratchDB;

// Two tags no article uses, so that they can be deleted.
constexpr const char* kUnusedTags = R"sql(
INSERT INTO tag (id, tag, url) VALUES (13, 'Unused', 'unused'), (14, 'Unused too', 'unused-too');
)sql";
constexpr int kLoginLimit = 5;
constexpr const char* kRefusalTitle = "Запрос с другого сайта";

std::string Article(const std::string& url, const std::string& title) {
  return FormBody(
      support::ArticleForm(url, "ru", {{"title", title}, {"text", "<p>Text</p>"}, {"tag", "1"}}));
}

struct Write {
  std::string name;
  std::string path;
  std::string body;
  std::string location;  // of the redirect that ends a write that went through
};

// Every admin write, each in two rounds on different rows (a write that went through cannot
// be made again): round 0 from a script, round 1 from the admin's own page.
std::vector<Write> Writes(int round) {
  const std::string n = std::to_string(round);
  return {
      {"add article", "/admin/article/add", Article("added-" + n, "Added " + n), "/admin"},
      {"edit article", round == 0 ? "/admin/article/edit/1" : "/admin/article/edit/3",
       Article(round == 0 ? "zachem-etot-blog" : "utf-8-bez-tain", "Edited " + n), "/admin"},
      {"delete article", round == 0 ? "/admin/article/delete/2" : "/admin/article/delete/4", "",
       "/admin"},
      {"add tag", "/admin/tag/add", FormBody({{"tag", "Added " + n}, {"url", "added-" + n}}),
       "/admin/tag"},
      {"edit tag", round == 0 ? "/admin/tag/edit/1" : "/admin/tag/edit/2",
       FormBody({{"tag", "Edited " + n}, {"url", "edited-" + n}}), "/admin/tag"},
      {"delete tag", round == 0 ? "/admin/tag/delete/13" : "/admin/tag/delete/14", "",
       "/admin/tag"},
      {"change password", "/admin/user/change-password",
       round == 0 ? "old_password=owner-secret&new_password=changed-secret"
                  : "old_password=changed-secret&new_password=owner-secret",
       "/admin"},
      {"sign in", "/admin/login",
       round == 0 ? "username=owner&password=changed-secret"
                  : "username=owner&password=owner-secret",
       "/admin"},
  };
}

class CrossOrigin : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = support::StartOwnerSite(
        kUnusedTags, {{"LOGIN_RATE_LIMITER_MAX_REQUESTS", std::to_string(kLoginLimit)},
                      {"LOGIN_RATE_LIMITER_EXPIRATION", "1h"}});
    ASSERT_TRUE(started.has_value()) << started.error().Text();
    database = std::move(started->db);
    site = std::move(started->server);
    cookie = started->cookie;
  }

  // One request on a connection of its own, as the server is addressed: Host "blog.test";
  // `headers` are whole lines ("Origin: http://blog.test").
  HttpResponse Send(const std::string& method, const std::string& path, const std::string& body,
                    const std::vector<std::string>& headers, const std::string& withCookie) const {
    HttpRequest r;
    r.method = method;
    r.path = path;
    r.body = body;
    if (!withCookie.empty()) r.headers.push_back("Cookie: " + withCookie);
    r.headers.insert(r.headers.end(), headers.begin(), headers.end());
    auto res = tests::Send(site->port, r);
    if (!res) throw std::runtime_error(res.error().Text());
    return *res;
  }

  std::string Value(const std::string& sql) const {
    auto v = database->QueryValue(sql);
    if (!v) throw std::runtime_error(sql + ": " + v.error().Text());
    return v->value_or("NULL");
  }
  // Every row of the tables the admin writes, as text (an article's columns by their digest).
  std::string Tables() const {
    return Value(
               "SELECT COALESCE(GROUP_CONCAT(CONCAT_WS(' ', id, MD5(CONCAT_WS(0x1f, url, "
               "publish_time, title, image, text, COALESCE(preview_text, 0x00), "
               "COALESCE(meta_keywords, 0x00), COALESCE(meta_desc, 0x00), is_active, language)))"
               " ORDER BY id SEPARATOR '\n'), '') FROM article") +
           "\n--\n" +
           Value(
               "SELECT COALESCE(GROUP_CONCAT(CONCAT_WS(' ', id, tag, url) ORDER BY id SEPARATOR "
               "'\n'), '') FROM tag") +
           "\n--\n" +
           Value(
               "SELECT COALESCE(GROUP_CONCAT(CONCAT(article_id, '-', tag_id) ORDER BY article_id, "
               "tag_id), '') FROM article_tag") +
           "\n--\n" +
           Value(
               "SELECT GROUP_CONCAT(CONCAT_WS(' ', id, username, password, created_at, updated_at) "
               "ORDER BY id SEPARATOR '\n') FROM user");
  }

  std::unique_ptr<ScratchDB> database;
  std::unique_ptr<support::SiteServer> site;
  std::string cookie;
};

TEST_F(CrossOrigin, WritesFromAnotherOriginAre403AndChangeNothingWhileScriptsAndOwnPagesWrite) {
  const std::vector<std::vector<std::string>> refusals = {
      {"Sec-Fetch-Site: cross-site"},
      {"Sec-Fetch-Site: same-site"},
      {"Sec-Fetch-Site: cross-site", "Origin: http://blog.test"},
      {"Origin: http://evil.test"},
      {"Origin: http://blog.test:8080"},
      {"Origin: https://blog.test"},
      {"Origin: null"},
  };
  const std::string before = Tables();
  for (const Write& w : Writes(0)) {
    for (const auto& headers : refusals) {
      SCOPED_TRACE(w.name + " with " + fmt::format("{}", fmt::join(headers, ", ")));
      const HttpResponse res = Send("POST", w.path, w.body, headers, cookie);
      EXPECT_EQ(res.status, 403);
      EXPECT_NE(res.body.find(kRefusalTitle), std::string::npos) << res.body;
      EXPECT_NE(res.body.find(R"(href="/admin")"), std::string::npos);
      EXPECT_FALSE(res.Has("set-cookie"));
      EXPECT_FALSE(res.Has("x-ratelimit-remaining"));  // the login limiter never counted it
      ASSERT_EQ(Tables(), before);
    }
  }

  // The same writes from a script, with the cookie and neither header, then from the admin's
  // own pages as a browser marks them: each goes through.
  const std::vector<std::vector<std::string>> own = {
      {}, {"Sec-Fetch-Site: same-origin", "Origin: http://blog.test"}};
  int signIns = 1;  // the fixture's
  for (int round = 0; round < 2; ++round) {
    for (const Write& w : Writes(round)) {
      SCOPED_TRACE(w.name + (round == 0 ? " from a script" : " from the admin's page"));
      const std::string was = Tables();
      const HttpResponse res = Send("POST", w.path, w.body, own[round], cookie);
      EXPECT_EQ(res.status, 302) << res.body;
      EXPECT_EQ(res.Header("location"), w.location);
      // A page that hands out a fresh cookie: the next write goes with it.
      if (const std::string set = res.Header("set-cookie"); set.starts_with("jwt=")) {
        cookie = set.substr(0, set.find(';'));
      }
      if (w.path == "/admin/login") {
        // The refused sign-ins were not counted: only the ones that went through.
        EXPECT_TRUE(res.Header("set-cookie").starts_with("jwt="));
        EXPECT_EQ(res.Header("x-ratelimit-remaining"), std::to_string(kLoginLimit - ++signIns));
      } else {
        EXPECT_NE(Tables(), was);
      }
    }
  }
  EXPECT_EQ(Value("SELECT COUNT(*) FROM article WHERE url IN ('added-0', 'added-1')"), "2");
  EXPECT_EQ(Value("SELECT GROUP_CONCAT(tag ORDER BY id) FROM tag WHERE id IN (1, 2, 13, 14)"),
            "Edited 0,Edited 1");
}

TEST_F(CrossOrigin, SigningOutFromAnotherOriginKeepsTheCookie) {
  const std::vector<std::vector<std::string>> refusals = {
      {"Sec-Fetch-Site: cross-site"},
      {"Sec-Fetch-Site: same-site"},
      {"Origin: http://evil.test"},
  };
  for (const char* method : {"GET", "POST"}) {
    for (const auto& headers : refusals) {
      SCOPED_TRACE(std::string(method) + " with " + headers[0]);
      const HttpResponse res = Send(method, "/admin/logout", "", headers, cookie);
      EXPECT_EQ(res.status, 403);
      EXPECT_NE(res.body.find(kRefusalTitle), std::string::npos);
      EXPECT_FALSE(res.Has("set-cookie"));
    }
  }
  EXPECT_EQ(Send("GET", "/admin", "", {}, cookie).status, 200);

  // From the admin's menu, a typed address, and a script: signed out as before. A sign-out
  // ends its token, so each signs in afresh first.
  for (const auto& headers : std::vector<std::vector<std::string>>{
           {"Sec-Fetch-Site: same-origin"}, {"Sec-Fetch-Site: none"}, {}}) {
    SCOPED_TRACE(headers.empty() ? "a script" : headers[0]);
    const auto fresh = support::SignIn(site->port);
    ASSERT_TRUE(fresh.has_value()) << fresh.error().Text();
    const HttpResponse res = Send("GET", "/admin/logout", "", headers, *fresh);
    EXPECT_EQ(res.status, 302);
    EXPECT_EQ(res.Header("location"), "/admin/login");
    EXPECT_TRUE(res.Header("set-cookie").starts_with("jwt=;"));
  }
}

}  // namespace
}  // namespace folionet::tests
