// The feeds, the sitemap and robots.txt of the server binary, over real HTTP, on the demo
// content with a few articles added: each XML document parsed by a real XML parser (Python's
// xml.etree, tests/public_site/xml_summary.py) and its entries held against the database.

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/http/form.hpp"
#include "tests/http_client/http_client.hpp"
#include "tests/support/fixtures.hpp"
#include "tests/support/process.hpp"
#include "tests/support/site_server.hpp"
#include "tests/support/test_db.hpp"

namespace folionet::tests {
namespace {

using support::ScratchDB;
using support::SourcePath;
using ::testing::ElementsAre;
using json = nlohmann::json;

// Has no trailing slash, while SITE_URL is set below to this address with one. Expected addresses
// are built as kBase plus a path, so they also check that the server does not double the slash.
constexpr const char* kBase = "https://blog.example";

// Beside the demo's thirteen English articles: ten more, so the feed has more than it shows;
// the newest with a title, address, preview and tag that XML must escape (a control character
// too); and a newer draft that must stay out.
constexpr const char* kArticles = R"sql(
INSERT INTO article (url, publish_time, title, image, text, is_active, language)
  SELECT CONCAT('extra-', seq), TIMESTAMP('2025-06-01 08:00:00') + INTERVAL seq DAY,
         CONCAT('Extra ', seq), '/images/covers/web.svg', '<p>x</p>', TRUE, 2 FROM seq_1_to_10;
INSERT INTO article (id, url, publish_time, title, image, text, preview_text, is_active, language)
VALUES
  (200, 'fish&chips тест', '2026-02-01 10:20:30', 'Fish & <chips> ]]> "quoted" ''single''',
   '/images/covers/web.svg', '<p>x</p>', CONCAT('Less < more & ]]> ', CHAR(1), 'end'), TRUE, 2),
  (201, 'secret-draft', '2026-03-01 00:00:00', 'Draft', '/images/covers/web.svg', '<p>x</p>',
   NULL, FALSE, 2);
INSERT INTO tag (id, tag, url) VALUES (200, 'R&D <x>', 'r&d');
INSERT INTO article_tag (article_id, tag_id) VALUES (200, 200), (200, 2);
)sql";

// Carries its own single quotes because the queries paste it in as an SQL string literal. The
// result has the form the documents use, for example 2026-02-01T10:20:30Z.
constexpr const char* kTimeFormat = "'%Y-%m-%dT%H:%i:%sZ'";

// The address as text, its path percent-decoded, so it compares with the database's fields.
std::string Decoded(const std::string& url) {
  auto d = platform::http::PercentDecode(url, false);
  // An address that cannot be decoded comes back as a marked text, so the comparison in the test
  // fails and shows it.
  return d ? *d : "undecodable: " + url;
}

// One server and one database serve all tests here, and documents the server has kept live on from
// test to test. A test that writes to the database must therefore undo it before it ends.
class SiteDocuments : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto site = support::StartDemoSite(kArticles, {{"SITE_URL", std::string(kBase) + "/"}});
    // Must stop here on failure, since the lines below move out of the value.
    ASSERT_TRUE(site.has_value()) << site.error().Text();
    database_ = std::move(site->db);
    server_ = std::move(site->server);
  }
  static void TearDownTestSuite() {
    // The server goes first, while the database it runs on still exists.
    server_.reset();
    database_.reset();
  }

  // The document at `path`, as xml_summary.py parsed it.
  static json Parsed(const std::string& path) {
    // The script gets the full address as its argument and prints a JSON summary of the document,
    // content type included, which is what the tests compare.
    support::ProcessOptions p;
    p.path = "/usr/bin/python3";
    p.args = {SourcePath("tests/public_site/xml_summary.py"), server_->BaseUrl() + path};
    p.workdir = support::MakeTempDir("xml-summary");
    auto run = support::Process::Start(p);
    // Failures come back as an object with the single key "error", which the tests look for before
    // reading other fields. A script that exits with anything but 0 is reported the same way, with
    // its error output as the text.
    if (!run) return {{"error", run.error().Text()}};
    const auto status = run->Wait(std::chrono::seconds(60));
    if (status != 0) return {{"error", run->Stderr()}};
    return json::parse(run->Stdout());
  }

  // Reads a query's single value as JSON. A failed query and an SQL NULL both become JSON null, so
  // a caller that needs rows has to check for that.
  static json Query(const std::string& sql) {
    auto v = database_->QueryValue(sql);
    if (!v || !*v) return nullptr;
    return json::parse(**v);
  }

  static inline std::unique_ptr<ScratchDB> database_;
  static inline std::unique_ptr<support::SiteServer> server_;
};

// Each feed is checked field by field against one query on the same database. The fixed
// expectations at the end cover the article whose text needs escaping, so an error shared by the
// query and the feed would still show.
TEST_F(SiteDocuments, EachFeedHoldsTheTwentyNewestActiveArticlesOfItsLanguage) {
  struct Case {
    std::string path, lang, prefix;
    int languageID;
  };
  // Russian pages stand at the root and English ones under /en. The last number is the value of
  // the article table's language column.
  for (const Case& c : {Case{"/feed.xml", "ru", "", 1}, Case{"/en/feed.xml", "en", "/en", 2}}) {
    SCOPED_TRACE(c.path);
    const json feed = Parsed(c.path);
    // The message is evaluated only when the check fails, that is, when the key exists. Looking up
    // a missing key in a const json is undefined, so the test must also stop here before it reads
    // the other fields.
    ASSERT_FALSE(feed.contains("error")) << feed["error"];
    EXPECT_EQ(feed["contentType"], "application/atom+xml; charset=utf-8");
    EXPECT_EQ(feed["lang"], c.lang);
    EXPECT_EQ(feed["id"], kBase + (c.prefix.empty() ? "/" : c.prefix));
    EXPECT_EQ(feed["links"][0]["rel"], "self");
    EXPECT_EQ(feed["links"][0]["href"], kBase + c.prefix + "/feed.xml");
    EXPECT_FALSE(feed["title"].get<std::string>().empty());
    EXPECT_FALSE(feed["author"].get<std::string>().empty());

    // The order and the limit stand inside the aggregate, so the array arrives newest first, cut
    // to twenty, and can be compared with the feed by position.
    const json want = Query(fmt::format(
        "SELECT JSON_ARRAYAGG(JSON_OBJECT('url', url, 'title', title, 'time', "
        "DATE_FORMAT(publish_time, {0}), 'summary', preview_text) ORDER BY publish_time DESC "
        "LIMIT 20) FROM article WHERE is_active AND language = {1}",
        kTimeFormat, c.languageID));
    // Null here means a failed query or no matching article. The size check after it keeps the
    // loop, which indexes both arrays with one counter, within bounds.
    ASSERT_TRUE(want.is_array());
    ASSERT_EQ(feed["entries"].size(), want.size());
    // The feed as a whole carries the time of its newest entry.
    EXPECT_EQ(feed["updated"], want[0]["time"]);
    for (std::size_t i = 0; i < want.size(); ++i) {
      const json& got = feed["entries"][i];
      const json& w = want[i];
      SCOPED_TRACE(w["url"].get<std::string>());
      const std::string url = got["links"][0]["href"];
      EXPECT_EQ(Decoded(url), kBase + c.prefix + "/article/" + w["url"].get<std::string>());
      // The id is the address exactly as linked, still percent-encoded; only the comparison with
      // the database uses the decoded form.
      EXPECT_EQ(got["id"], url);
      EXPECT_EQ(got["title"], w["title"]);
      EXPECT_EQ(got["published"], w["time"]);
      EXPECT_EQ(got["updated"], w["time"]);
      // The preview text, less what XML cannot hold; none when the article has none.
      std::string summary = w["summary"].is_string() ? w["summary"].get<std::string>() : "";
      // The test ch > 0 keeps UTF-8 bytes, which are negative where char is signed. For article
      // 200 this drops the CHAR(1) before "end", leaving "Less < more & ]]> end".
      std::erase_if(summary, [](char ch) { return ch > 0 && ch < 0x20 && ch != '\n'; });
      EXPECT_EQ(got["summary"], summary.empty() ? json(nullptr) : json(summary));
    }
  }
  // The English feed is full: twenty of twenty-four, the escaped one first, the draft left out.
  const json en = Parsed("/en/feed.xml");
  EXPECT_EQ(en["entries"].size(), 20U);
  // The draft is dated a month later than this article, so it would take this first place if
  // inactive articles were let in.
  EXPECT_EQ(en["entries"][0]["title"], R"(Fish & <chips> ]]> "quoted" 'single')");
  EXPECT_EQ(en["entries"][0]["summary"], "Less < more & ]]> end");
  // The parser has already undone the XML escaping, so what remains is the address encoding: &
  // stays as it is, the space is %20 and each Cyrillic letter takes two encoded bytes.
  EXPECT_EQ(en["entries"][0]["id"],
            std::string(kBase) + "/en/article/fish&chips%20%D1%82%D0%B5%D1%81%D1%82");
}

TEST_F(SiteDocuments, AFeedIsKeptUnderItsOwnKeyUntilItIsRemoved) {
  // Both documents are requested before the insert so that the server already holds them;
  // otherwise the first request would come after it and rightly show the new article.
  ASSERT_EQ(Parsed("/en/feed.xml")["entries"].size(), 20U);
  ASSERT_FALSE(Parsed("/sitemap.xml").contains("error"));
  // Written past the server: the kept feed does not show it, nor does the sitemap.
  ASSERT_TRUE(
      database_
          ->Exec("INSERT INTO article (url, publish_time, title, image, text, is_active, "
                 "language) VALUES ('unseen', '2027-01-01', 'Unseen', '/x.svg', '', TRUE, 2)")
          .has_value());
  // Dated 2027, the new article would be the first entry if the feed were built again.
  EXPECT_NE(Parsed("/en/feed.xml")["entries"][0]["title"], "Unseen");
  const json sitemap = Parsed("/sitemap.xml");
  for (const json& u : sitemap["urls"])
    EXPECT_EQ(u["loc"].get<std::string>().find("unseen"), std::string::npos);
  // The sitemap test compares the kept sitemap with the database, so a row left behind would make
  // it fail.
  ASSERT_TRUE(database_->Exec("DELETE FROM article WHERE url = 'unseen'").has_value());
}

// The expected sitemap is put together from three sources: the active articles, the two main pages
// and the tag pages. It is then compared as a whole, so a missing page fails as surely as an extra
// one.
TEST_F(SiteDocuments, TheSitemapListsEveryActivePageOfBothLanguagesWithAlternates) {
  const json sitemap = Parsed("/sitemap.xml");
  ASSERT_FALSE(sitemap.contains("error")) << sitemap["error"];
  EXPECT_EQ(sitemap["contentType"], "application/xml; charset=utf-8");

  // What the database says, as decoded address -> lastmod ("" for none); pages in both
  // languages also get their three alternates.
  std::map<std::string, std::string> want;
  std::map<std::string, std::map<std::string, std::string>> wantAlternates;
  const std::map<std::string, std::string> prefix{{"ru", ""}, {"en", "/en"}};
  auto both = [&](const std::string& path, const std::string& lang) {
    const std::string loc = kBase + prefix.at(lang) + (path == "/" && lang != "ru" ? "" : path);
    wantAlternates[loc] = {{"ru", kBase + path},
                           {"en", kBase + std::string("/en") + (path == "/" ? "" : path)},
                           {"x-default", kBase + path}};
    return loc;
  };
  const json articles = Query(fmt::format(
      "SELECT JSON_ARRAYAGG(JSON_OBJECT('lang', l.url, 'url', a.url, 'time', "
      "DATE_FORMAT(a.publish_time, {})) ) FROM article a JOIN language l ON l.id = a.language "
      "WHERE a.is_active",
      kTimeFormat));
  for (const json& a : articles) {
    want[kBase + prefix.at(a["lang"]) + "/article/" + a["url"].get<std::string>()] = a["time"];
  }
  // A main page is dated by the newest active article of its language, so the English one gets
  // 2026-02-01T10:20:30Z and not the draft's later date.
  const json newest = Query(fmt::format(
      "SELECT JSON_OBJECTAGG(lang, t) FROM (SELECT l.url AS lang, DATE_FORMAT(MAX(a.publish_time), "
      "{}) AS t FROM article a JOIN language l ON l.id = a.language WHERE a.is_active "
      "GROUP BY l.url) x",
      kTimeFormat));
  for (const auto& [lang, p] : prefix) want[both("/", lang)] = newest[lang];
  // Keys join language and tag address, as in "en r&d". The inner joins leave out tags that no
  // active article uses.
  const json tags = Query(fmt::format(
      "SELECT JSON_OBJECTAGG(k, t) FROM (SELECT CONCAT(l.url, ' ', g.url) AS k, "
      "DATE_FORMAT(MAX(a.publish_time), {}) AS t FROM tag g JOIN article_tag x ON x.tag_id = g.id "
      "JOIN article a ON a.id = x.article_id AND a.is_active JOIN language l ON l.id = a.language "
      "GROUP BY l.url, g.url) y",
      kTimeFormat));
  std::set<std::string> used;
  // Cuts off the two-letter language and the space, so "en r&d" gives "r&d", and a tag used in
  // both languages is held once.
  for (const auto& [key, time] : tags.items()) used.insert(key.substr(3));
  for (const std::string& tag : used) {
    for (const auto& [lang, p] : prefix) {
      const auto t = tags.find(lang + " " + tag);
      // A tag used in one language is still listed in both. The tag r&d has only an English
      // article, so /en/tag/r&d has a date and /tag/r&d is expected without one.
      want[both("/tag/" + tag, lang)] = t == tags.end() ? "" : t->get<std::string>();
    }
  }
  // Makes sure the queries did return the addresses that need escaping, so the comparison below
  // really covers them.
  ASSERT_TRUE(used.contains("r&d"));
  ASSERT_TRUE(want.contains(std::string(kBase) + "/en/article/fish&chips тест"));

  std::map<std::string, std::string> got;
  for (const json& u : sitemap["urls"]) {
    const std::string loc = Decoded(u["loc"]);
    got[loc] = u["lastmod"].is_string() ? u["lastmod"].get<std::string>() : "";
    std::map<std::string, std::string> alternates;
    for (const auto& [lang, href] : u["alternates"].items()) alternates[lang] = Decoded(href);
    const auto w = wantAlternates.find(loc);
    // Articles were never noted in wantAlternates, so they must come without alternates.
    EXPECT_EQ(alternates, w == wantAlternates.end() ? decltype(alternates){} : w->second) << loc;
  }
  EXPECT_EQ(got, want);
  // Two entries with one address would merge into a single key of `got` and pass the comparison
  // above; the count of the raw list catches them.
  EXPECT_EQ(sitemap["urls"].size(), want.size());  // each page once
}

TEST_F(SiteDocuments, RobotsAllowTheSiteButTheAdminPanelAndNameTheSitemap) {
  const auto robots = Get(server_->port, "/robots.txt");
  ASSERT_TRUE(robots.has_value());
  EXPECT_EQ(robots->status, 200);
  EXPECT_EQ(robots->Header("content-type"), "text/plain; charset=utf-8");
  EXPECT_EQ(
      robots->body,
      "User-agent: *\nAllow: /\nDisallow: /admin\n\nSitemap: https://blog.example/sitemap.xml\n");

  // And the icon browsers ask for by itself.
  const auto icon = Get(server_->port, "/favicon.ico");
  ASSERT_TRUE(icon.has_value());
  EXPECT_EQ(icon->status, 200);
  EXPECT_EQ(icon->Header("content-type"), "image/x-icon");
  // The length is given because the bytes include NUL; without it the expected string would end
  // before its first byte.
  EXPECT_EQ(icon->body.substr(0, 4), std::string("\0\0\1\0", 4));
}

}  // namespace
}  // namespace folionet::tests
